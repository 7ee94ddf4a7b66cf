// A JSON value that the service holds without interpreting it, to be written again.
#pragma once

#include <string>

namespace morvel::json {

// Its compact text: object keys in ascending byte order (of two equal keys the later is kept) and
// strings escaped the one way the writer escapes them. Equal values have equal texts, except for
// numbers written in different forms (1 and 1.0).
struct HeldValue {
    std::string text;

    bool operator==(const HeldValue&) const = default;
};

}  // namespace morvel::json
