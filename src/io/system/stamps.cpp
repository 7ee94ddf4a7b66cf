#include "system/stamps.hpp"

#include <chrono>
#include <cstdint>
#include <random>

#include "text/uuid.hpp"

namespace morvel::system {
namespace {

std::string random_uuid() {
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    const std::uint64_t high = engine();
    return text::uuid_v4(high, engine());
}

// 0 when the clock reads earlier than the epoch.
std::uint64_t seconds_now() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace

const adapters::inline_xml_tools::StampSource& system_stamps() {
    static const adapters::inline_xml_tools::StampSource stamps{random_uuid, seconds_now};
    return stamps;
}

}  // namespace morvel::system
