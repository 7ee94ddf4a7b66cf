// Typed reading over the pull reader: scalars with the type errors that records report, sequences,
// maps, held values, and records described by a table of their fields. A record is read from an
// object (keys exact, unknown keys skipped, repeated and missing keys rejected) or from an array
// of its values in declared order. A failure below the top level collects its member path while
// it unwinds, so the path costs nothing on success.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/error.hpp"
#include "json/held.hpp"
#include "json/held_members.hpp"
#include "json/reader.hpp"

namespace morvel::json {

class Decoder;

// Whether a record's field must be given: never, only in the array form, or always.
enum class Need { Optional, InArray, Required };

template <class T>
struct Field {
    std::string_view key;
    Need need;
    Result<void> (*read)(Decoder&, T&);
};

// The array form holds the first `P` fields; those after them are read from an object only.
template <class T, std::size_t N, std::size_t P = N>
struct Record {
    std::string_view name;  // "EndpointConfig": named "struct EndpointConfig" in errors
    std::array<Field<T>, N> fields;
};

class Decoder {
public:
    // The buffers for held values come from the last decoder that ended on this thread, and go back
    // to the next: a thread that decodes one document after another allocates them once.
    explicit Decoder(std::string_view text);
    ~Decoder();
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    Result<void> read_string(std::string& out) {
        if (reader_.peek_ws() != '"') return std::unexpected(unexpected_value("a string"));
        return reader_.string_into(out);
    }
    Result<void> read_bool(bool& out);
    Result<void> read_u32(std::uint32_t& out);
    // A value of any kind, as its held text, written as it is read.
    Result<void> read_held_value(HeldValue& out);
    // Appends the next value's held text to `out`: in one pass when the value is plain, otherwise
    // (then read once more) by the general path.
    Result<void> write_held(std::string& out);
    // Appends the next value's held text to `out` in one pass and tells whether it did, which it
    // does when the value is plain (json/plain_held.hpp); otherwise nothing is read or written.
    bool write_held_if_plain(std::string& out);
    // Appends the next value's held text to `out` by the general path alone, whatever its form.
    Result<void> write_held_general(std::string& out);
    // An array, appended to `out` as held text; `element(index)` appends each element's text.
    template <class F>
    Result<void> write_held_array(std::string& out, F&& element);
    // A member added to a held object after those read: its key and value text.
    using AddedMember = std::optional<std::pair<std::string_view, std::string>>;
    // An object, appended to `out` as held text. `member(key)` appends each member's value text;
    // then `last()` may give an AddedMember, which replaces an equal key.
    template <class Member, class Last>
    Result<void> write_held_object(std::string& out, Member&& member, Last&& last);

    // Reads over the next value, keeping nothing.
    Result<void> skip_value() { return reader_.skip_value(); }
    // Reads over the next value and gives its text as it stands in the document.
    Result<std::string_view> skip_raw() {
        reader_.peek_ws();
        const std::size_t begin = reader_.position();
        if (auto skipped = reader_.skip_value(); !skipped) return std::unexpected(std::move(skipped.error()));
        return reader_.text().substr(begin, reader_.position() - begin);
    }
    // Whether the next value begins with `c`.
    bool next_is(char c) { return reader_.peek_ws() == c; }
    // Reads a null when one comes next and tells whether it did.
    Result<bool> take_null();

    // Null means absent; anything else is read by `read(decoder, value)`.
    template <class T, class F>
    Result<void> read_optional(std::optional<T>& out, F&& read);

    // An array; `element(index)` reads each element.
    template <class F>
    Result<void> read_sequence(F&& element);
    // An object; `member(key)` reads each member's value.
    template <class F>
    Result<void> read_map(F&& member);

    template <class T, std::size_t N, std::size_t P>
    Result<void> read_record(const Record<T, N, P>& record, T& out);

    // A data error about the value just read; it is placed where its record's reading stops.
    static Error mismatch(std::string message);

    // Ends the document: only white space may follow. A failure gets its member path.
    Result<void> finish(Result<void> read);

private:
    struct Segment {
        std::string key;
        std::size_t index = 0;
        bool is_index = false;
    };

    // Appends a string read from the document as a JSON string literal.
    void write_read_string(std::string& out, std::string_view text) const;

    // The error for a value of the wrong kind; reads a scalar to describe it.
    Error unexpected_value(std::string_view expected);
    // A failed read gets its key or index added to the member path; inline, as success passes
    // through every value.
    Result<void> note(Result<void> read, std::string_view key) {
        if (!read) trail_.push_back(Segment{std::string(key)});
        return read;
    }
    Result<void> note(Result<void> read, std::size_t index) {
        if (!read) trail_.push_back(Segment{{}, index, true});
        return read;
    }
    // Reads the object or array that comes next with `body`, one level deeper, then its closing
    // bracket. That is looked for after a failure too: a failure without a position of its own
    // takes the one where that left reading.
    template <class Body>
    Result<void> nested(bool object, Body&& body) {
        if (auto entered = reader_.enter(); !entered) return entered;
        Result<void> read = body();
        reader_.leave();
        Result<void> end = object ? reader_.end_object() : reader_.end_array();
        if (!read) return std::unexpected(reader_.fix_position(std::move(read.error())));
        return end;
    }
    std::string render_path() const;

    template <class T, std::size_t N, std::size_t P>
    Result<void> record_object(const Record<T, N, P>& record, T& out);
    template <class T, std::size_t N, std::size_t P>
    Result<void> record_array(const Record<T, N, P>& record, T& out);

    // The room the held value buffers start with, so that they do not grow step by step: a typical
    // tool's text (also for putting its members in order), and its members and their keys.
    static constexpr std::size_t kHeldRoom = 1024;
    static constexpr std::size_t kHeldMemberRoom = 32;
    static constexpr std::size_t kHeldKeyRoom = 256;
    // Gives the buffers for holding objects their room, the first time one is held.
    void reserve_held_room();

    Reader reader_;
    std::vector<Segment> trail_;  // innermost first
    // Of the objects being held, innermost last; each object's entries go when it ends. Their keys
    // are in `held_keys_`.
    std::vector<HeldMember> held_members_;
    std::string held_keys_;
    std::string held_text_;     // a held value being written
    std::string held_scratch_;  // a string being decoded
    std::string held_sorted_;   // the members of an object being put in order
};

// Reads one whole document into a fresh T with `read(decoder, value)`.
template <class T, class F>
Result<T> decode_document(std::string_view text, F&& read) {
    Decoder decoder(text);
    T value{};
    if (auto done = decoder.finish(read(decoder, value)); !done) return std::unexpected(std::move(done.error()));
    return value;
}

template <class T, class F>
Result<void> Decoder::read_optional(std::optional<T>& out, F&& read) {
    const auto null = take_null();
    if (!null) return std::unexpected(null.error());
    if (*null) {
        out.reset();
        return {};
    }
    return read(*this, out.emplace());
}

template <class F>
Result<void> Decoder::read_sequence(F&& element) {
    if (reader_.peek_ws() != '[') return std::unexpected(unexpected_value("a sequence"));
    return nested(false, [&]() -> Result<void> {
        bool first = true;
        for (std::size_t index = 0;; ++index) {
            const auto more = reader_.next_element(first);
            if (!more) return std::unexpected(more.error());
            if (!*more) return {};
            if (auto read = note(element(index), index); !read) return read;
        }
    });
}

template <class F>
Result<void> Decoder::read_map(F&& member) {
    if (reader_.peek_ws() != '{') return std::unexpected(unexpected_value("a map"));
    return nested(true, [&]() -> Result<void> {
        bool first = true;
        std::string buffer;
        for (;;) {
            const auto key = reader_.next_key(first, buffer);
            if (!key) return std::unexpected(key.error());
            if (!*key) return {};
            if (auto colon = reader_.colon(); !colon) return colon;
            if (auto read = note(member(**key), **key); !read) return read;
        }
    });
}

template <class F>
Result<void> Decoder::write_held_array(std::string& out, F&& element) {
    out += '[';
    const auto read = read_sequence([&](std::size_t index) {
        if (index != 0) out += ',';
        return element(index);
    });
    if (read) out += ']';
    return read;
}

template <class Member, class Last>
Result<void> Decoder::write_held_object(std::string& out, Member&& member, Last&& last) {
    // Members are written as they come; only an object whose keys did not come in ascending order,
    // each once, is put in order when it ends.
    if (held_members_.capacity() == 0) reserve_held_room();
    out += '{';
    const std::size_t body = out.size();
    const std::size_t first = held_members_.size();
    const std::size_t keys = held_keys_.size();
    bool ordered = true;
    const auto add = [&](std::string_view key, auto&& write_value) {
        if (held_members_.size() != first) {
            out += ',';
            const HeldMember& previous = held_members_.back();
            ordered = ordered && std::string_view(held_keys_).substr(previous.key_start, previous.key_size) < key;
        }
        const std::size_t index = held_members_.size();
        held_members_.push_back({held_keys_.size(), key.size(), out.size(), 0});
        held_keys_ += key;
        write_read_string(out, key);
        out += ':';
        Result<void> value = write_value();
        held_members_[index].end = out.size();
        return value;
    };
    Result<void> read = read_map([&](std::string_view key) { return add(key, [&] { return member(key); }); });
    if (read) {
        if (const auto extra = last()) {
            add(extra->first, [&]() -> Result<void> {
                out += extra->second;
                return {};
            });
        }
        if (!ordered) put_members_in_order(out, body, std::span(held_members_).subspan(first), held_keys_.data(), held_sorted_);
        out += '}';
    }
    held_members_.resize(first);
    held_keys_.resize(keys);
    return read;
}

template <class T, std::size_t N, std::size_t P>
Result<void> Decoder::read_record(const Record<T, N, P>& record, T& out) {
    const int c = reader_.peek_ws();
    if (c != '{' && c != '[') return std::unexpected(unexpected_value("struct " + std::string(record.name)));
    return nested(c == '{', [&] { return c == '{' ? record_object(record, out) : record_array(record, out); });
}

template <class T, std::size_t N, std::size_t P>
Result<void> Decoder::record_object(const Record<T, N, P>& record, T& out) {
    std::array<bool, N> seen{};
    bool first = true;
    std::string buffer;
    for (;;) {
        const auto key = reader_.next_key(first, buffer);
        if (!key) return std::unexpected(key.error());
        if (!*key) break;
        std::size_t i = 0;
        while (i < N && record.fields[i].key != **key) ++i;
        if (i < N && seen[i]) return std::unexpected(mismatch("duplicate field `" + std::string(**key) + "`"));
        if (auto separated = reader_.colon(); !separated) return separated;
        if (i == N) {
            if (auto skipped = note(reader_.skip_value(), **key); !skipped) return skipped;
            continue;
        }
        seen[i] = true;
        if (auto read = note(record.fields[i].read(*this, out), **key); !read) return read;
    }
    for (std::size_t i = 0; i < N; ++i) {
        if (record.fields[i].need == Need::Required && !seen[i]) {
            return std::unexpected(mismatch("missing field `" + std::string(record.fields[i].key) + "`"));
        }
    }
    return {};
}

template <class T, std::size_t N, std::size_t P>
Result<void> Decoder::record_array(const Record<T, N, P>& record, T& out) {
    bool first = true;
    std::size_t given = 0;
    for (std::size_t i = 0; i < P; ++i) {
        const auto more = reader_.next_element(first);
        if (!more) return std::unexpected(more.error());
        if (*more) {
            if (auto read = note(record.fields[i].read(*this, out), i); !read) return read;
            ++given;
        } else if (record.fields[i].need != Need::Optional) {
            return std::unexpected(mismatch("invalid length " + std::to_string(given) + ", expected struct " +
                                            std::string(record.name) + " with " + std::to_string(P) + " elements"));
        }
    }
    return {};
}

}  // namespace morvel::json
