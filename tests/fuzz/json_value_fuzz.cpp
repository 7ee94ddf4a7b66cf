// Any bytes through the strict reader: never a crash. An accepted document's held text holds the
// value nlohmann's own reader finds in it (numbers compared as numbers: "-0" is held as -0.0), is
// in nlohmann's compact form, and reads back as itself. Any string, made valid UTF-8, is written
// as nlohmann writes it. Whether or not a value is read in the one pass for plain values, the
// outcome is the general decoder's: the same text, or the same error.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/decoder.hpp"
#include "json/value_reader.hpp"
#include "json/value_writer.hpp"
#include "text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string valid = morvel::text::decode_utf8_lossy(std::string(text));
    std::string written;
    morvel::json::write_string(written, valid);
    if (written != nlohmann::json(valid).dump()) std::abort();

    const auto held = morvel::json::parse_held(text);
    morvel::json::Decoder general(text);
    std::string general_text;
    const auto general_read = general.finish(general.write_held_general(general_text));
    if (held.has_value() != general_read.has_value()) std::abort();
    if (!held) {
        if (held.error().text_with_path() != general_read.error().text_with_path()) std::abort();
        return 0;
    }
    if (held->text != general_text) std::abort();
    const nlohmann::json tree = nlohmann::json::parse(text, nullptr, false);
    const nlohmann::json reread = nlohmann::json::parse(held->text, nullptr, false);
    if (tree.is_discarded() || reread != tree || reread.dump() != held->text) std::abort();
    const auto again = morvel::json::parse_held(held->text);
    if (!again || again->text != held->text) std::abort();
    return 0;
}
