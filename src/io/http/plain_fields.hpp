// The field lines of a message head in the plain form that nearly every client and upstream sends,
// read without Beast's parser: a token name, a colon, a value of visible ASCII and blanks, CRLF;
// at most one Content-Length, of digits in their shortest form; at most one Connection field, of
// exactly "close" or "keep-alive" in any letter case; no Transfer-Encoding or Proxy-Connection.
// Any other head is left to Beast's parser, which reads this form the same (fuzz targets hold the
// two readings equal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "http/message.hpp"

namespace morvel::http {

struct PlainFields {
    Headers headers;  // as received; values without the blanks at either end
    std::optional<std::uint64_t> length;
    bool close = false;  // "Connection: close"
    std::size_t size = 0;  // of the field lines and the blank line
};

// The fields at the start of `lines` (the head after its first line), up to and including the
// blank line; nothing when they are not plain or one of them is named in `refused` (lower case
// names of letters and '-').
std::optional<PlainFields> read_plain_fields(std::string_view lines, std::initializer_list<std::string_view> refused = {});

// The next line of `text` without its CRLF, which `text` moves past; nothing without a CRLF, or
// when a CR stands alone.
std::optional<std::string_view> next_crlf_line(std::string_view& text);

// Whether `c` may stand in a token (a field name): visible ASCII but the delimiters.
bool is_token_char(char c);

// Whether `c` is a control character other than the tab: no field value may hold one.
constexpr bool is_field_control(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7f;
}

// Whether every byte of `text` is visible ASCII, a space or a tab.
bool is_plain_text(std::string_view text);

}  // namespace morvel::http
