/*
 * Reads JSON text token by token in the order its caller asks for, moving one shared index forward
 * through a borrowed view. A token step expects the index on the token's first byte and leaves it
 * just past what it read, so an error can take its line and column from wherever the index stands.
 * One group of methods turns strings and numbers into values; another, under skip_value, checks
 * their form and drops them. The inline steps in the header handle the usual path and come here
 * for white space and for choosing an error text.
 */
#include "json/reader.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "json/byte_to_escape.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace morvel::json {
namespace {

using Category = Error::Category;

constexpr std::string_view kControlCharacter = "control character (\\u0000-\\u001F) found while parsing a string";

// Where the run of plain string bytes from `from` ends: its first byte that needs an escape, or the end.
std::size_t byte_to_escape_from(std::string_view text, std::size_t from) {
    // Subtracting the start of the text, not `from`, gives an index into the whole text; a run
    // that reaches the end gives text.size(), which the callers test for.
    return static_cast<std::size_t>(find_byte_to_escape(text.data() + from, text.data() + text.size()) - text.data());
}

// The same, stopping also at bytes from 0x80 up, which begin a UTF-8 sequence to check.
std::size_t byte_to_escape_or_non_ascii_from(std::string_view text, std::size_t from) {
    return static_cast<std::size_t>(find_byte_to_escape_or_non_ascii(text.data() + from, text.data() + text.size()) -
                                    text.data());
}

// The byte each short escape stands for, by the byte after its backslash; 0 for the others.
constexpr std::array<char, 256> kShortEscape = [] {
    std::array<char, 256> table{};
    // Keyed by the letter after the backslash, the reverse of the writer's table, which is built
    // from the same pairs but keyed by the byte.
    for (const auto& [byte, letter] : kShortEscapes) table[static_cast<unsigned char>(letter)] = byte;
    // Set apart from kShortEscapes because an entry there would also give '/' an escape in the
    // writer's table.
    table['/'] = '/';
    return table;
}();

using text::is_digit;

// Upper and lower case both count, so 'e' and 'E' give 14; hex4 recognises a bad digit by the
// negative result.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes a code point in one to four bytes: the lead byte holds the top bits, each later byte six
// more under 0x80. U+00E9 becomes C3 A9 and U+1F600 becomes F0 9F 98 80. Surrogates are not
// refused here; unicode_escape rejects or combines them before it calls.
void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decimal exponent of the leading non-zero digit of a number text that the double range could
// not hold: above zero it overflowed, otherwise it underflowed.
long long leading_exponent(std::string_view number) {
    if (!number.empty() && number.front() == '-') number.remove_prefix(1);
    const std::size_t e = number.find_first_of("eE");
    long long exponent = 0;
    if (e != std::string_view::npos) {
        std::size_t i = e + 1;
        const bool negative = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '-' || number[i] == '+')) ++i;
        // Stopping at a billion keeps a long run of exponent digits from overflowing the sum; by
        // then it is below ten billion, which fits easily.
        for (; i < number.size() && exponent < 1'000'000'000; ++i) exponent = exponent * 10 + (number[i] - '0');
        if (negative) exponent = -exponent;
    }
    const std::string_view mantissa = number.substr(0, e);
    // Without a point the whole mantissa is integer digits, so the point counts as standing at its
    // end.
    const std::size_t point = std::min(mantissa.find('.'), mantissa.size());
    // For "0.001" the point is at 1, so counting starts at 0 and drops by one per zero digit,
    // reaching -3 at the '1'; "250" starts at 2 and returns there at once. The written exponent is
    // then added.
    long long digit_position = static_cast<long long>(point) - 1;  // power of ten of the digit
    for (std::size_t i = 0; i < mantissa.size(); ++i) {
        if (i == point) continue;
        if (mantissa[i] != '0') return digit_position + exponent;
        --digit_position;
    }
    return 0;
}

}  // namespace

// Slow path of peek_ws. It leaves the index on the byte it returns, and the cast to unsigned keeps
// a byte such as 0xFF from being taken for kEnd, which is -1. Other control characters are
// returned like any byte, for the caller to reject.
int Reader::skip_space() {
    while (index_ < text_.size()) {
        const char c = text_[index_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++index_;
    }
    return kEnd;
}

Error Reader::position_error(std::string message, Category category, std::size_t at) const {
    const std::string_view before = text_.substr(0, at);
    const std::size_t newline = before.rfind('\n');
    const std::size_t line_start = newline == std::string_view::npos ? 0 : newline + 1;
    const auto lines = std::count(before.begin(), before.begin() + static_cast<std::ptrdiff_t>(line_start), '\n');
    return Error{category, std::move(message), static_cast<std::size_t>(lines) + 1, at - line_start, {}};
}

Error Reader::error(std::string message, Category category) const {
    return position_error(std::move(message), category, index_);
}

Error Reader::peek_error(std::string message, Category category) const {
    return position_error(std::move(message), category, std::min(index_ + 1, text_.size()));
}

Error Reader::fix_position(Error e) const {
    if (e.line != 0) return e;
    Error positioned = error(std::move(e.message), e.category);
    // The fresh error starts with an empty path, so the old one has to be carried over.
    positioned.path = std::move(e.path);
    return positioned;
}

// The mismatched byte is read before it is compared, so the error position counts it. What follows
// the word is not looked at: "nullx" passes here and its 'x' is left to the next step.
Result<void> Reader::literal(std::string_view rest) {
    for (const char expected : rest) {
        if (index_ == text_.size()) return std::unexpected(error("EOF while parsing a value", Category::Eof));
        if (text_[index_++] != expected) return std::unexpected(error("expected ident", Category::Syntax));
    }
    return {};
}

// Checks the grammar while adding up the integer digits, then picks the representation: unsigned,
// signed, or a double parsed again from the same bytes. The index must be inside the text on
// entry, as the first byte is read without a check.
Result<Number> Reader::number() {
    const std::size_t start = index_;
    const bool negative = text_[index_] == '-';
    if (negative) ++index_;
    if (index_ == text_.size()) return std::unexpected(error("EOF while parsing a value", Category::Eof));

    std::uint64_t significand = 0;
    bool overflow = false;
    const char first = text_[index_++];
    if (first == '0') {
        // A leading zero must stand alone, so "01" fails with its second digit counted in the
        // position.
        if (index_ < text_.size() && is_digit(text_[index_])) {
            return std::unexpected(peek_error("invalid number", Category::Syntax));
        }
    } else if (is_digit(first)) {
        significand = static_cast<std::uint64_t>(first - '0');
        constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
        while (index_ < text_.size() && is_digit(text_[index_])) {
            const auto digit = static_cast<std::uint64_t>(text_[index_] - '0');
            // Tests before multiplying, so the sum never wraps. With 1844674407370955161 so far, a
            // final 5 gives exactly the 64-bit maximum and passes, while a 6 sets the flag. The
            // flag stays set, and the remaining digits are only stepped over.
            if (significand > (kMax - digit) / 10) overflow = true;
            if (!overflow) significand = significand * 10 + digit;
            ++index_;
        }
    } else {
        return std::unexpected(error("invalid number", Category::Syntax));
    }

    // An integer too large for 64 bits goes on as a double, because its significand is no longer
    // complete.
    bool is_float = overflow;
    if (index_ < text_.size() && text_[index_] == '.') {
        ++index_;
        const std::size_t digits = index_;
        while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
        // At least one digit must follow the point, so "1." fails; whether the text ended there
        // decides between the two errors.
        if (index_ == digits) {
            if (index_ < text_.size()) return std::unexpected(peek_error("invalid number", Category::Syntax));
            return std::unexpected(peek_error("EOF while parsing a value", Category::Eof));
        }
        is_float = true;
    }
    if (index_ < text_.size() && (text_[index_] == 'e' || text_[index_] == 'E')) {
        ++index_;
        if (index_ < text_.size() && (text_[index_] == '+' || text_[index_] == '-')) ++index_;
        if (index_ == text_.size()) return std::unexpected(error("EOF while parsing a value", Category::Eof));
        if (!is_digit(text_[index_++])) return std::unexpected(error("invalid number", Category::Syntax));
        while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
        is_float = true;
    }

    Number n;
    if (!is_float) {
        if (!negative) {
            n.u = significand;
            return n;
        }
        // "-0" and integers below the signed range are doubles.
        if (significand != 0 && significand <= (std::uint64_t{1} << 63)) {
            n.kind = Number::Kind::Signed;
            // Negating in unsigned arithmetic lets 2^63 become the lowest signed value, whose
            // magnitude has no positive signed counterpart.
            n.i = static_cast<std::int64_t>(0 - significand);
            return n;
        }
    }
    return float_number(start, negative);
}

Result<Number> Reader::float_number(std::size_t start, bool negative) const {
    const std::string_view digits = text_.substr(start, index_ - start);
    Number n;
    n.kind = Number::Kind::Float;
    // The range holds exactly the bytes number() accepted, sign included, so the conversion need
    // not look for a form error. It does not depend on the locale.
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n.f);
    if (ec == std::errc::result_out_of_range || std::isinf(n.f)) {
        // Out of range can mean too large or too small, and the exponent of the leading digit
        // tells which: 1e400 gives 400 and fails, while 1e-400 gives -400 and becomes zero with
        // its sign kept.
        if (leading_exponent(digits) > 0) return std::unexpected(error("number out of range", Category::Syntax));
        n.f = negative ? -0.0 : 0.0;
    }
    return n;
}

Result<std::uint16_t> Reader::hex4() {
    if (text_.size() - index_ < 4) {
        index_ = text_.size();
        return std::unexpected(error("EOF while parsing a string", Category::Eof));
    }
    int value = 0;
    bool valid = true;
    for (int k = 0; k < 4; ++k) {
        const int digit = hex_value(text_[index_ + static_cast<std::size_t>(k)]);
        valid = valid && digit >= 0;
        value = value * 16 + digit;
    }
    index_ += 4;
    if (!valid) return std::unexpected(error("invalid escape", Category::Syntax));
    return static_cast<std::uint16_t>(value);
}

// After a backslash and a 'u': one code point, or a surrogate pair written as two escapes.
Result<void> Reader::unicode_escape(std::string& out) {
    const auto lead = hex4();
    if (!lead) return std::unexpected(lead.error());
    if (*lead >= 0xDC00 && *lead <= 0xDFFF) {
        return std::unexpected(error("lone leading surrogate in hex escape", Category::Syntax));
    }
    // Outside the surrogate range the unit is a whole code point, so no second escape is needed.
    if (*lead < 0xD800 || *lead > 0xDBFF) {
        append_utf8(out, *lead);
        return {};
    }
    // A leading surrogate must be followed by the escape of a trailing one.
    for (const char expected : {'\\', 'u'}) {
        if (index_ == text_.size()) return std::unexpected(error("EOF while parsing a string", Category::Eof));
        if (text_[index_++] != expected) {
            return std::unexpected(error("unexpected end of hex escape", Category::Syntax));
        }
    }
    const auto trail = hex4();
    if (!trail) return std::unexpected(trail.error());
    if (*trail < 0xDC00 || *trail > 0xDFFF) {
        return std::unexpected(error("lone leading surrogate in hex escape", Category::Syntax));
    }
    append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(*lead) - 0xD800) << 10) + (*trail - 0xDC00u));
    return {};
}

// Looks for the closing quote and copies only if an escape turns up. `start` marks the first byte
// not yet copied, so a string without escapes is one run, returned as a view of the input. In
// `a\nb` the run "a" and a newline go into the buffer at the escape, and "b" is added at the
// quote. A decoded result is valid only while the buffer is unchanged.
Result<std::string_view> Reader::parse_string(std::string& buffer, bool& decoded) {
    ++index_;  // the opening quote
    std::size_t start = index_;
    bool valid_utf8 = true;  // reported only once the string has ended
    decoded = false;
    for (;;) {
        index_ = byte_to_escape_or_non_ascii_from(text_, index_);
        if (index_ == text_.size()) return std::unexpected(error("EOF while parsing a string", Category::Eof));
        if (static_cast<unsigned char>(text_[index_]) >= 0x80) {
            // A sequence cannot run past the string: its continuation bytes are never ASCII.
            const std::size_t length = text::utf8_sequence_length(text_, index_);
            valid_utf8 = valid_utf8 && length != 0;
            // A malformed sequence has length 0, so one byte is stepped over to keep the loop
            // moving. `start` stays put, as these bytes belong to the current run.
            index_ += std::max<std::size_t>(length, 1);
            continue;
        }
        const std::string_view run = text_.substr(start, index_ - start);
        const char c = text_[index_++];
        if (c == '"') {
            if (!valid_utf8) return std::unexpected(error("invalid unicode code point", Category::Syntax));
            if (!decoded) return run;
            buffer.append(run);
            return std::string_view(buffer);
        }
        if (c != '\\') return std::unexpected(error(std::string(kControlCharacter), Category::Syntax));
        if (!decoded) {
            // Cleared only at the first escape, so callers may reuse a buffer, and a string
            // without escapes leaves its old content alone.
            buffer.clear();
            decoded = true;
        }
        buffer.append(run);
        if (index_ == text_.size()) return std::unexpected(error("EOF while parsing a string", Category::Eof));
        const char e = text_[index_++];
        if (const char byte = kShortEscape[static_cast<unsigned char>(e)]) {
            buffer.push_back(byte);
        } else if (e != 'u') {
            return std::unexpected(error("invalid escape", Category::Syntax));
        } else if (auto escaped = unicode_escape(buffer); !escaped) {
            return std::unexpected(escaped.error());
        }
        // The next run begins after the escape, whose decoded bytes are already in the buffer.
        start = index_;
    }
}

Result<std::string_view> Reader::string(std::string& buffer) {
    bool decoded = false;
    return parse_string(buffer, decoded);
}

Result<void> Reader::string_into(std::string& out) {
    bool decoded = false;
    const auto view = parse_string(out, decoded);
    if (!view) return std::unexpected(view.error());
    // A decoded string is already in `out`, and the view points into it; only a view of the input
    // still has to be copied.
    if (!decoded) out.assign(*view);
    return {};
}

Result<void> Reader::enter() {
    // The bracket stays unread on failure, so peek_error counts it exactly once. The 127th open
    // container is accepted and the 128th fails. Each successful call needs a leave() to bring the
    // depth back.
    if (++depth_ >= kDepthLimit) return std::unexpected(peek_error("recursion limit exceeded", Category::Syntax));
    ++index_;
    return {};
}

Error Reader::element_error(int c, bool after_comma) const {
    // next_element passes true only for ']' or the end, so what is not a bracket here is the end
    // of the text.
    if (after_comma) {
        if (c == ']') return peek_error("trailing comma", Category::Syntax);
        return peek_error("EOF while parsing a value", Category::Eof);
    }
    if (c == kEnd) return peek_error("EOF while parsing a list", Category::Eof);
    return peek_error("expected `,` or `]`", Category::Syntax);
}

Error Reader::key_error(int c, bool after_comma) const {
    if (after_comma) {
        if (c == '}') return peek_error("trailing comma", Category::Syntax);
        if (c == kEnd) return peek_error("EOF while parsing a value", Category::Eof);
        // Also reached for a first member that does not start with a quote, as in `{1`, because
        // the first member's place counts as passed.
        return peek_error("key must be a string", Category::Syntax);
    }
    if (c == kEnd) return peek_error("EOF while parsing an object", Category::Eof);
    return peek_error("expected `,` or `}`", Category::Syntax);
}

Error Reader::colon_error() {
    // Peeking again is harmless: the white space is already behind, and the same byte comes back.
    if (peek_ws() == kEnd) return peek_error("EOF while parsing an object", Category::Eof);
    return peek_error("expected `:`", Category::Syntax);
}

Error Reader::end_array_error() {
    const int c = peek_ws();
    if (c == ',') {
        // The comma is read so that the byte after it can decide the text, and the position then
        // counts that byte too.
        eat();
        const bool closes = peek_ws() == ']';
        return peek_error(closes ? "trailing comma" : "trailing characters", Category::Syntax);
    }
    if (c == kEnd) return peek_error("EOF while parsing a list", Category::Eof);
    return peek_error("trailing characters", Category::Syntax);
}

Error Reader::end_object_error() {
    const int c = peek_ws();
    if (c == ',') return peek_error("trailing comma", Category::Syntax);
    if (c == kEnd) return peek_error("EOF while parsing an object", Category::Eof);
    return peek_error("trailing characters", Category::Syntax);
}

Result<void> Reader::end_document() {
    if (peek_ws() == kEnd) return {};
    return std::unexpected(peek_error("trailing characters", Category::Syntax));
}

// Skipped strings are checked for their escapes and control characters only: their bytes are
// never kept, so their UTF-8 is not looked at.
Result<void> Reader::skip_string() {
    ++index_;  // the opening quote
    for (;;) {
        index_ = byte_to_escape_from(text_, index_);
        if (index_ == text_.size()) return std::unexpected(error("EOF while parsing a string", Category::Eof));
        const char c = text_[index_];
        if (c == '"') {
            ++index_;
            return {};
        }
        if (c != '\\') return std::unexpected(error(std::string(kControlCharacter), Category::Syntax));
        ++index_;
        if (index_ == text_.size()) return std::unexpected(error("EOF while parsing a string", Category::Eof));
        const char e = text_[index_++];
        if (e == 'u') {
            // Only the four digits are checked; surrogates are not paired, since no code point is
            // built.
            if (auto hex = hex4(); !hex) return std::unexpected(hex.error());
        } else if (kShortEscape[static_cast<unsigned char>(e)] == 0) {
            return std::unexpected(error("invalid escape", Category::Syntax));
        }
    }
}

// Skipped numbers are checked for their form only; their range does not matter.
Result<void> Reader::skip_number() {
    if (text_[index_] == '-') ++index_;
    auto digits = [this] {
        while (index_ < text_.size() && is_digit(text_[index_])) ++index_;
    };
    // Includes the end-of-text test, so the predicates below are never given a byte past the end.
    auto next_is = [this](auto predicate) { return index_ < text_.size() && predicate(text_[index_]); };
    if (index_ == text_.size()) return std::unexpected(error("invalid number", Category::Syntax));
    const char first = text_[index_++];
    if (first == '0') {
        if (next_is(is_digit)) return std::unexpected(peek_error("invalid number", Category::Syntax));
    } else if (is_digit(first)) {
        digits();
    } else {
        return std::unexpected(error("invalid number", Category::Syntax));
    }
    if (next_is([](char c) { return c == '.'; })) {
        ++index_;
        if (!next_is(is_digit)) return std::unexpected(peek_error("invalid number", Category::Syntax));
        digits();
    }
    if (next_is([](char c) { return c == 'e' || c == 'E'; })) {
        ++index_;
        if (next_is([](char c) { return c == '+' || c == '-'; })) ++index_;
        if (index_ == text_.size()) return std::unexpected(error("invalid number", Category::Syntax));
        if (!is_digit(text_[index_++])) return std::unexpected(error("invalid number", Category::Syntax));
        digits();
    }
    return {};
}

// Iterative, with the open containers on a stack of their brackets, so a skipped value has no
// nesting limit of its own.
Result<void> Reader::skip_value() {
    // The last character is the innermost open container. depth_ is not touched, so skipping
    // leaves the caller's nesting count as it was.
    std::string open;
    for (;;) {
        const int c = peek_ws();
        Result<void> scalar;
        switch (c) {
            case kEnd: return std::unexpected(peek_error("EOF while parsing a value", Category::Eof));
            case 'n': eat(); scalar = literal("ull"); break;
            case 't': eat(); scalar = literal("rue"); break;
            case 'f': eat(); scalar = literal("alse"); break;
            case '"': scalar = skip_string(); break;
            case '[':
            case '{': open.push_back(static_cast<char>(c)); eat(); break;
            default:
                if (c != '-' && !is_digit(c)) return std::unexpected(peek_error("expected value", Category::Syntax));
                scalar = skip_number();
        }
        // An opening bracket leaves `scalar` in its default, successful state and goes on to the
        // loop below.
        if (!scalar) return scalar;
        if (open.empty()) return {};

        // Right after an opening bracket no entry has been read, so a closing bracket may come
        // next but a comma may not.
        bool accept_comma = c != '[' && c != '{';
        // Closes as many containers as end here, then stops where another entry must start. In
        // `[1,{"a":2}]` the comma leads to the object, and after the 2 this loop takes both '}'
        // and ']' before returning.
        for (;;) {
            const int next = peek_ws();
            const char frame = open.back();
            if (next == ',' && accept_comma) {
                eat();
                break;
            }
            if ((next == ']' && frame == '[') || (next == '}' && frame == '{')) {
                eat();
                open.pop_back();
                if (open.empty()) return {};
                // The container just closed is an entry of the one around it, so a comma may
                // follow.
                accept_comma = true;
                continue;
            }
            if (next == kEnd) {
                return std::unexpected(peek_error(frame == '[' ? "EOF while parsing a list" : "EOF while parsing an object",
                                                  Category::Eof));
            }
            if (accept_comma) {
                return std::unexpected(peek_error(frame == '[' ? "expected `,` or `]`" : "expected `,` or `}`",
                                                  Category::Syntax));
            }
            // Only a freshly opened container gets here; its first entry, or a byte that cannot
            // start one, is judged by the code that follows.
            break;
        }
        // An object's key and colon are read here, so the outer loop always starts at a value,
        // whichever container it is in.
        if (open.back() == '{') {
            const int key = peek_ws();
            if (key == kEnd) return std::unexpected(peek_error("EOF while parsing an object", Category::Eof));
            if (key != '"') return std::unexpected(peek_error("key must be a string", Category::Syntax));
            if (auto skipped = skip_string(); !skipped) return skipped;
            if (auto separated = colon(); !separated) return separated;
        }
    }
}

}  // namespace morvel::json
