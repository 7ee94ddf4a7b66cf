// The strict pull reader: one JSON text (RFC 8259) read token by token over a borrowed view, with
// no copy of the input. Every failure carries the position where reading stopped, in the texts
// that clients of JSON services already know ("trailing comma at line 1 column 4").
//
// Two kinds of position exist: `error` points at where reading stopped, `peek_error` counts the
// byte that was only looked at as read (capped at the end of the text).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.hpp"

namespace morvel::json {

// A number as read: integers that fit are exact, everything else (fraction, exponent, beyond the
// 64-bit ranges, and "-0") is a double.
struct Number {
    enum class Kind { Unsigned, Signed, Float };
    Kind kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
};

class Reader {
public:
    static constexpr int kEnd = -1;
    // Containers may nest this deep minus one; the next opening bracket fails.
    static constexpr int kDepthLimit = 128;

    explicit Reader(std::string_view text) : text_(text) {}

    std::string_view text() const { return text_; }
    std::size_t position() const { return index_; }
    int depth() const { return depth_; }
    // Goes on reading at `index`, the end of a value that was read without this reader.
    void move_to(std::size_t index) { index_ = index; }

    // Skips white space; the next byte without reading it, or kEnd. Inline, as it runs before
    // every token; bytes above the space are never white space.
    int peek_ws() {
        if (index_ < text_.size()) {
            const auto c = static_cast<unsigned char>(text_[index_]);
            if (c > ' ') return c;
        }
        return skip_space();
    }
    void eat() { ++index_; }

    Error error(std::string message, Error::Category category) const;
    Error peek_error(std::string message, Error::Category category) const;
    // A data error raised without a position gets the current one.
    Error fix_position(Error error) const;

    // The rest of `null`, `true` or `false`, after its first byte.
    Result<void> literal(std::string_view rest);
    // At '-' or a digit.
    Result<Number> number();
    // At '"'. A string without escapes is returned as a view of the input and leaves `buffer`
    // alone; otherwise it is decoded into `buffer` and the view shows that.
    Result<std::string_view> string(std::string& buffer);
    // Whether `text` is a view of the document itself: a string read without escapes, which holds
    // no quote, backslash or control character.
    bool is_raw(std::string_view text) const {
        return text.data() >= text_.data() && text.data() + text.size() <= text_.data() + text_.size();
    }
    // At '"': the string's value into `out`.
    Result<void> string_into(std::string& out);

    // At '[' or '{': checks the nesting limit and reads the bracket.
    Result<void> enter();
    void leave() { --depth_; }
    // Whether another element follows; positioned at its first byte when it does.
    Result<bool> next_element(bool& first) {
        int c = peek_ws();
        if (c == ']') return false;
        if (!pass_comma(c, first)) return std::unexpected(element_error(c, false));
        if (c == ']' || c == kEnd) return std::unexpected(element_error(c, true));
        return true;
    }
    // The next member's key, or nothing at the closing brace (which stays unread).
    Result<std::optional<std::string_view>> next_key(bool& first, std::string& buffer) {
        int c = peek_ws();
        if (c == '}') return std::nullopt;
        if (!pass_comma(c, first)) return std::unexpected(key_error(c, false));
        if (c == '"') return string(buffer);
        return std::unexpected(key_error(c, true));
    }
    Result<void> colon() {
        if (peek_ws() == ':') {
            eat();
            return {};
        }
        return std::unexpected(colon_error());
    }
    // Read the closing bracket of a container whose reading has stopped.
    Result<void> end_array() {
        if (peek_ws() == ']') {
            eat();
            return {};
        }
        return std::unexpected(end_array_error());
    }
    Result<void> end_object() {
        if (peek_ws() == '}') {
            eat();
            return {};
        }
        return std::unexpected(end_object_error());
    }

    // Reads over one value of any kind, checking its syntax but keeping nothing.
    Result<void> skip_value();
    // Only white space may remain.
    Result<void> end_document();

private:
    // Past white space at the current byte: the next byte, or kEnd.
    int skip_space();
    // Before an entry of a container, with its next byte `c` peeked: moves past the comma that
    // must come before any but the first, and tells whether an entry may start; `c` is then its
    // first byte.
    bool pass_comma(int& c, bool& first) {
        if (c == ',' && !first) {
            eat();
            c = peek_ws();
            return true;
        }
        if (first && c != kEnd) {
            first = false;
            return true;
        }
        return false;
    }
    // The failures of the token steps above, with the next byte `c` already peeked; `after_comma`
    // when a comma (or the first member's place) has been passed.
    Error element_error(int c, bool after_comma) const;
    Error key_error(int c, bool after_comma) const;
    Error colon_error();
    Error end_array_error();
    Error end_object_error();
    Result<std::string_view> parse_string(std::string& buffer, bool& decoded);
    Result<void> unicode_escape(std::string& out);
    Result<std::uint16_t> hex4();
    Result<Number> float_number(std::size_t start, bool negative) const;
    Result<void> skip_string();
    Result<void> skip_number();
    Error position_error(std::string message, Error::Category category, std::size_t at) const;

    std::string_view text_;
    std::size_t index_ = 0;
    int depth_ = 0;
};

}  // namespace morvel::json
