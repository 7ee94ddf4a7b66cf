#include "json/decoder.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "json/plain_held.hpp"
#include "json/value_writer.hpp"

namespace morvel::json {
namespace {

using Category = Error::Category;

// The shortest text that reads back as `value`, always with a fraction or an exponent:
// 1.0, 1000.0, 1.5, 0.0001, 1e16, 1.5e-7.
std::string float_text(double value) {
    // Negative zero also compares equal to 0, so its sign has to be asked for separately.
    if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
    char buffer[64];
    // Without a precision, to_chars gives the fewest digits that read back exactly; at most 24
    // characters, so the buffer suffices.
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific).ptr;
    std::string_view scientific(buffer, static_cast<std::size_t>(end - buffer));  // "-1.25e+02"
    std::string out;
    if (scientific.front() == '-') {
        out.push_back('-');
        scientific.remove_prefix(1);
    }
    const std::size_t e = scientific.find('e');
    std::string digits;
    for (const char c : scientific.substr(0, e)) {
        if (c != '.') digits.push_back(c);
    }
    std::string_view exponent_text = scientific.substr(e + 1);
    // from_chars does not accept a leading plus and would leave the exponent at 0.
    if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
    int exponent = 0;
    std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

    const int length = static_cast<int>(digits.size());
    // The digits are laid out around this position. 125.0 gives digits 125 and point 3, so
    // "125.0"; 12.5 gives the same digits and point 2, so "12.5"; 0.0001 gives digit 1 and point
    // -3, so three zeros go between "0." and the digit. A point above 16 or below -4 takes the
    // exponent form: 1e16 has point 17.
    const int point = exponent + 1;  // digits before the decimal point
    if (point >= length && point <= 16) {
        out += digits + std::string(static_cast<std::size_t>(point - length), '0') + ".0";
    } else if (point > 0 && point <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(point)) + "." + digits.substr(static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
    } else if (length == 1) {
        out += digits + "e" + std::to_string(exponent);
    } else {
        out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(exponent);
    }
    return out;
}

std::string number_text(const Number& n) {
    switch (n.kind) {
        case Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
        case Number::Kind::Signed: return "integer `" + std::to_string(n.i) + "`";
        case Number::Kind::Float: break;
    }
    return "floating point `" + float_text(n.f) + "`";
}

// A string shown in double quotes with its quotes, backslashes and control characters escaped.
std::string quoted(std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : s) {
        // Compared as unsigned, since where char is signed the bytes of a multibyte UTF-8
        // character would be negative and pass for control characters.
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            case '\0': out += "\\0"; break;
            default:
                if (b < 0x20 || b == 0x7F) {
                    out += "\\u{";
                    if (b >= 0x10) out.push_back(kHex[b >> 4]);
                    out.push_back(kHex[b & 0xF]);
                    out += '}';
                } else {
                    out.push_back(c);
                }
        }
    }
    out += '"';
    return out;
}

bool starts_number(int c) { return c == '-' || (c >= '0' && c <= '9'); }

}  // namespace

// Line and column stay 0 here; close and finish later pass the error through the reader's
// fix_position.
Error Decoder::mismatch(std::string message) {
    return Error{Category::Data, std::move(message), 0, 0, {}};
}

// A scalar is consumed so that it can be quoted, and if it is malformed its own error is returned
// instead of the type error. An array or object is named from its opening bracket alone, without
// reading its contents. For 12 where a boolean is wanted, the message is "invalid type: integer
// `12`, expected a boolean".
Error Decoder::unexpected_value(std::string_view expected) {
    const int c = reader_.peek_ws();
    std::string found;
    auto literal = [&](std::string_view rest, const char* text) -> std::optional<Error> {
        reader_.eat();
        if (auto read = reader_.literal(rest); !read) return read.error();
        found = text;
        return std::nullopt;
    };
    std::optional<Error> failed;
    if (c == Reader::kEnd) return reader_.peek_error("EOF while parsing a value", Category::Eof);
    if (c == 'n') {
        failed = literal("ull", "null");
    } else if (c == 't') {
        failed = literal("rue", "boolean `true`");
    } else if (c == 'f') {
        failed = literal("alse", "boolean `false`");
    } else if (starts_number(c)) {
        const auto n = reader_.number();
        if (!n) return n.error();
        found = number_text(*n);
    } else if (c == '"') {
        std::string buffer;
        const auto s = reader_.string(buffer);
        if (!s) return s.error();
        found = "string " + quoted(*s);
    } else if (c == '[') {
        found = "sequence";
    } else if (c == '{') {
        found = "map";
    } else {
        return reader_.peek_error("expected value", Category::Syntax);
    }
    if (failed) return *failed;
    return reader_.error("invalid type: " + found + ", expected " + std::string(expected), Category::Data);
}

// False leaves the value for the caller to read. Once an n is seen the value can be nothing but
// null, so a misspelling is an error rather than false.
Result<bool> Decoder::take_null() {
    if (reader_.peek_ws() != 'n') return false;
    reader_.eat();
    if (auto read = reader_.literal("ull"); !read) return std::unexpected(read.error());
    return true;
}

Result<void> Decoder::read_bool(bool& out) {
    const int c = reader_.peek_ws();
    if (c != 't' && c != 'f') return std::unexpected(unexpected_value("a boolean"));
    reader_.eat();
    // Set before the rest of the word is checked, because it selects which rest to expect; a
    // failure there leaves it changed.
    out = c == 't';
    return reader_.literal(out ? "rue" : "alse");
}

Result<void> Decoder::read_u32(std::uint32_t& out) {
    if (!starts_number(reader_.peek_ws())) return std::unexpected(unexpected_value("u32"));
    const auto n = reader_.number();
    if (!n) return std::unexpected(n.error());
    // The range is checked on the wide value before narrowing: 4294967295 is accepted, while
    // 4294967296 is reported as an invalid value. A Float is an invalid type even when it is
    // whole, such as 1.0.
    if (n->kind == Number::Kind::Unsigned && n->u <= std::numeric_limits<std::uint32_t>::max()) {
        out = static_cast<std::uint32_t>(n->u);
        return {};
    }
    const bool integer = n->kind != Number::Kind::Float;
    return std::unexpected(reader_.error(
        (integer ? "invalid value: " : "invalid type: ") + number_text(*n) + ", expected u32", Category::Data));
}

Result<void> Decoder::read_held_value(HeldValue& out) {
    // Written into one text whose room is reused (from the start enough for a typical tool, so
    // that it does not grow step by step); the value gets an exact copy.
    if (held_text_.capacity() < kHeldRoom) held_text_.reserve(kHeldRoom);
    held_text_.clear();
    if (auto read = write_held(held_text_); !read) return read;
    out.text = held_text_;
    return {};
}

namespace {

// The held-value buffers of the last decoder that ended on this thread.
struct SpareHeldRoom {
    std::vector<HeldMember> members;
    std::string keys, text, scratch, sorted;
};
// One per thread, so no lock is needed. While one decoder holds these buffers, a second on the
// same thread finds no member room and reserves its own.
thread_local SpareHeldRoom spare_held_room;

// Buffers that a large document grew past this are freed rather than kept for the next.
constexpr std::size_t kSpareBound = 64 * 1024;

}  // namespace

Decoder::Decoder(std::string_view text)
    : reader_(text),
      held_members_(std::move(spare_held_room.members)),
      held_keys_(std::move(spare_held_room.keys)),
      held_text_(std::move(spare_held_room.text)),
      held_scratch_(std::move(spare_held_room.scratch)),
      held_sorted_(std::move(spare_held_room.sorted)) {}

Decoder::~Decoder() {
    // One oversized buffer is enough to let all five go with the decoder. Capacity of the members
    // counts entries, hence the multiplication to compare bytes.
    if (held_members_.capacity() * sizeof(HeldMember) > kSpareBound || held_keys_.capacity() > kSpareBound ||
        held_text_.capacity() > kSpareBound || held_scratch_.capacity() > kSpareBound ||
        held_sorted_.capacity() > kSpareBound) {
        return;
    }
    held_members_.clear();
    held_keys_.clear();
    held_text_.clear();
    held_scratch_.clear();
    held_sorted_.clear();
    // The order must match the fields of SpareHeldRoom: four of them are strings, so a swap would
    // still compile.
    spare_held_room = {std::move(held_members_), std::move(held_keys_), std::move(held_text_), std::move(held_scratch_),
                       std::move(held_sorted_)};
}

// Callers take a zero member capacity as the sign that this has not run; buffers taken over from
// an earlier decoder keep their capacity and skip it.
void Decoder::reserve_held_room() {
    held_members_.reserve(kHeldMemberRoom);
    held_keys_.reserve(kHeldKeyRoom);
    held_sorted_.reserve(kHeldRoom);
}

Result<void> Decoder::write_held(std::string& out) {
    if (write_held_if_plain(out)) return {};
    return write_held_general(out);
}

bool Decoder::write_held_if_plain(std::string& out) {
    if (held_members_.capacity() == 0) reserve_held_room();
    const auto end = write_plain_held(reader_.text(), reader_.position(), Reader::kDepthLimit - 1 - reader_.depth(), out,
                                      held_members_, held_sorted_);
    if (end) reader_.move_to(*end);
    return end.has_value();
}

Result<void> Decoder::write_held_general(std::string& out) {
    const int c = reader_.peek_ws();
    switch (c) {
        case Reader::kEnd: return std::unexpected(reader_.peek_error("EOF while parsing a value", Category::Eof));
        case 'n': out += "null"; reader_.eat(); return reader_.literal("ull");
        case 't': out += "true"; reader_.eat(); return reader_.literal("rue");
        case 'f': out += "false"; reader_.eat(); return reader_.literal("alse");
        case '"': {
            const auto text = reader_.string(held_scratch_);
            if (!text) return std::unexpected(text.error());
            write_read_string(out, *text);
            return {};
        }
        // Elements and members go the general way too: a value is read at most twice.
        case '[': return write_held_array(out, [&](std::size_t) { return write_held_general(out); });
        case '{':
            return write_held_object(
                out, [&](std::string_view) { return write_held_general(out); },
                [] { return AddedMember(); });
        default: break;
    }
    if (!starts_number(c)) return std::unexpected(reader_.peek_error("expected value", Category::Syntax));
    const auto n = reader_.number();
    if (!n) return std::unexpected(n.error());
    switch (n->kind) {
        case Number::Kind::Unsigned: write_integer(out, n->u); break;
        case Number::Kind::Signed: write_integer(out, n->i); break;
        case Number::Kind::Float: write_float(out, n->f); break;
    }
    return {};
}

// The shortcut below holds just for a view into the document itself, where a quote stands on
// either side: for id, two bytes long, it copies four from one byte earlier. A string decoded into
// a buffer has no such neighbours and is escaped afresh.
void Decoder::write_read_string(std::string& out, std::string_view text) const {
    if (!reader_.is_raw(text)) {
        write_string(out, text);
        return;
    }
    // Written as it stood, quotes and all, which is how the writer would escape it: not at all.
    out.append(text.data() - 1, text.size() + 2);
}

std::string Decoder::render_path() const {
    std::string path;
    const char* separator = "";
    // Walked backwards because the innermost segment was added first: 1, models, 0, endpoints
    // becomes endpoints[0].models[1]. The dot goes before keys alone, and not before the first
    // segment.
    for (auto it = trail_.rbegin(); it != trail_.rend(); ++it) {
        if (it->is_index) {
            path += '[';
            path += std::to_string(it->index);
            path += ']';
        } else {
            path += separator;
            path += it->key;
        }
        separator = ".";
    }
    return path;
}

// The end of the document is checked only after a successful read, so an earlier failure is the
// one reported. The trail is not cleared, so a decoder serves one document.
Result<void> Decoder::finish(Result<void> read) {
    if (read) read = reader_.end_document();
    if (read) return {};
    Error error = reader_.fix_position(std::move(read.error()));
    error.path = render_path();
    return std::unexpected(std::move(error));
}

}  // namespace morvel::json
