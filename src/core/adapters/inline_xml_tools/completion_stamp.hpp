// The identity of a completion object that the adapter builds itself: a fresh "chatcmpl-" id and
// its creation time in whole seconds since the Unix epoch (0 when the clock reads earlier).
#pragma once

#include <cstdint>
#include <string>

namespace morvel::adapters::inline_xml_tools {

std::string new_completion_id();
std::uint64_t created_now();

}  // namespace morvel::adapters::inline_xml_tools
