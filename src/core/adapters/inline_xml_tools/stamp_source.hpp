// What the adapter writes afresh each time: the id of a completion object it builds itself
// ("chatcmpl-" and a UUID) and its creation time, and the id of a tool result that came without
// one. The caller gives the sources: the core reads no clock and no random generator, so that the
// same input and sources give the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace morvel::adapters::inline_xml_tools {

struct StampSource {
    std::function<std::string()> uuid;       // a fresh random version-4 UUID
    std::function<std::uint64_t()> seconds;  // now, in whole seconds since the Unix epoch
};

inline std::string new_completion_id(const StampSource& stamps) { return "chatcmpl-" + stamps.uuid(); }

}  // namespace morvel::adapters::inline_xml_tools
