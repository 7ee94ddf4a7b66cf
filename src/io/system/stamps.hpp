// The service's stamps for what the inline adapter writes afresh: UUIDs from a generator per thread,
// seeded once from the system's random device, and the system clock.
#pragma once

#include "adapters/inline_xml_tools/stamp_source.hpp"

namespace morvel::system {

const adapters::inline_xml_tools::StampSource& system_stamps();

}  // namespace morvel::system
