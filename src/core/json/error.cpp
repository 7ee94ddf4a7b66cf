#include "json/error.hpp"

namespace morvel::json {

// Clients and scripts match on these texts (contract: exact error texts).
std::string Error::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Error::text_with_path() const { return path.empty() ? text() : path + ": " + text(); }

}  // namespace morvel::json
