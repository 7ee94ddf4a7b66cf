// Random version-4 UUIDs in their 36-character lower-case hyphenated form.
#pragma once

#include <string>

namespace morvel::text {

std::string uuid_v4();

}  // namespace morvel::text
