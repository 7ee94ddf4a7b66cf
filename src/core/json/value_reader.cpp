/*
 * Parses a document by giving decode_document a callback that reads one held value, and words
 * errors with their position, after the path if one is set.
 */
#include "json/decoder.hpp"
#include "json/value.hpp"

namespace morvel::json {

std::string Error::text() const {
    return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string Error::text_with_path() const { return path.empty() ? text() : path + ": " + text(); }

Result<HeldValue> parse_held(std::string_view text) {
    return decode_document<HeldValue>(text, [](Decoder& decoder, HeldValue& value) { return decoder.read_held(value); });
}

}  // namespace morvel::json
