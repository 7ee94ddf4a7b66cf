// Stamp sources that make the adapter's answers the same bytes on every run.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "adapters/inline_xml_tools/stamp_source.hpp"

namespace morvel::adapters::inline_xml_tools {

// The UUID "uuid" and the time 1700000000, every time.
inline StampSource fixed_stamps() {
    return {[] { return std::string("uuid"); }, [] { return std::uint64_t{1700000000}; }};
}

// "uuid-1", "uuid-2", ... and the times 1, 2, ..., in the order they are asked for (by every copy).
inline StampSource counting_stamps() {
    const auto ids = std::make_shared<int>(0);
    const auto seconds = std::make_shared<std::uint64_t>(0);
    return {[ids] { return "uuid-" + std::to_string(++*ids); }, [seconds] { return ++*seconds; }};
}

}  // namespace morvel::adapters::inline_xml_tools
