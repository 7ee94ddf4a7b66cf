/*
 * Makes completion ids from a UUID and creation times from the system clock.
 */
#include "adapters/inline_xml_tools/completion_stamp.hpp"

#include <chrono>

#include "text/uuid.hpp"

namespace morvel::adapters::inline_xml_tools {

std::string new_completion_id() { return "chatcmpl-" + text::uuid_v4(); }

std::uint64_t created_now() {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    // Cast to unsigned, a negative count would become a huge number.
    return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

}  // namespace morvel::adapters::inline_xml_tools
