/*
 * Reads a whole document as a held value, leaving the reading to a decoder callback.
 */
#include "json/value_reader.hpp"

#include "json/decoder.hpp"

namespace morvel::json {

Result<HeldValue> parse_held(std::string_view text) {
    return decode_document<HeldValue>(text,
                                      [](Decoder& decoder, HeldValue& value) { return decoder.read_held_value(value); });
}

}  // namespace morvel::json
