#include "json/plain_held.hpp"

#include <algorithm>
#include <array>
#include <span>

#include "json/byte_to_escape.hpp"
#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace morvel::json {
namespace {

// Deeper values are left to the general decoder.
constexpr int kDepthLimit = 32;

bool is_space(char c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }
using text::is_digit;
// A letter of an escape that the writer writes the same way.
bool is_short_escape(char c) {
    return std::ranges::any_of(kShortEscapes, [c](const auto& escape) { return escape.second == c; });
}

// A container being written. Plain fields only, so that the stack of them costs nothing to set up.
struct Frame {
    bool object;
    bool ordered;                   // its keys so far came in ascending order, each once
    std::size_t body;               // where its members' text starts in the output
    std::size_t first;              // its first member's entry
    std::size_t previous_key_at;    // its last member's key so far: where it is in the input
    std::size_t previous_key_size;  // and its length
};

// The output is the input without its white space, with the members of each object put in key
// order. So the input is copied in runs: white space ends a run and is left out, and the pending
// run is written out before an object's members are put in order, and at the end.
class PlainWriter {
public:
    PlainWriter(std::string_view text, std::size_t at, std::string& out, std::vector<HeldMember>& members)
        : text_(text), at_(at), run_(at), out_(out), members_(members) {}

    // Past the end of the value's text; nothing when it is not plain.
    std::optional<std::size_t> write(int depth_room, std::string& scratch) {
        const int depth_limit = std::min(depth_room, kDepthLimit);
        std::array<Frame, kDepthLimit> frames;
        int depth = 0;
        for (;;) {
            // A value, or the first element or member of a container just opened.
            skip_space();
            if (at_ == text_.size()) return std::nullopt;
            const char c = text_[at_];
            if (c == '[' || c == '{') {
                if (depth == depth_limit) return std::nullopt;
                const bool object = c == '{';
                ++at_;
                frames[depth] = {object, true, out_at(), members_.size(), 0, 0};
                skip_space();
                if (!next_is(object ? '}' : ']')) {
                    ++depth;
                    if (object && !key(frames[depth - 1])) return std::nullopt;
                    continue;
                }
                ++at_;  // empty
            } else if (!scalar(c)) {
                return std::nullopt;
            }
            // After a value: the containers it ends are closed, up to one that goes on.
            for (;;) {
                if (depth == 0) {
                    flush();
                    return at_;
                }
                Frame& frame = frames[depth - 1];
                if (frame.object) members_.back().end = out_at();
                skip_space();
                if (next_is(',')) {
                    ++at_;
                    if (frame.object && !key(frame)) return std::nullopt;
                    break;
                }
                if (!next_is(frame.object ? '}' : ']')) return std::nullopt;
                if (frame.object) {
                    if (!frame.ordered) {
                        flush();
                        put_members_in_order(out_, frame.body, std::span(members_).subspan(frame.first), out_.data(), scratch);
                    }
                    members_.resize(frame.first);
                }
                ++at_;
                --depth;
            }
        }
    }

private:
    // Where the input at `at_` lands in the output.
    std::size_t out_at() const { return out_.size() + (at_ - run_); }
    void flush() {
        out_.append(text_.data() + run_, at_ - run_);
        run_ = at_;
    }
    void skip_space() {
        if (at_ == text_.size() || !is_space(text_[at_])) return;
        flush();
        while (at_ < text_.size() && is_space(text_[at_])) ++at_;
        run_ = at_;
    }
    bool next_is(char c) const { return at_ < text_.size() && text_[at_] == c; }

    // At '"': the index past the closing quote of a string that is written as it stands: valid
    // UTF-8 and, when `escapes` allows them, the escapes the writer writes the same way (\" \\ \b
    // \f \n \r \t). A key takes none, as keys are put in order by their decoded bytes.
    std::optional<std::size_t> plain_string_end(bool escapes) const {
        const char* const begin = text_.data();
        const char* const end = begin + text_.size();
        const char* p = begin + at_ + 1;
        for (;;) {
            p = find_byte_to_escape_or_non_ascii(p, end);
            if (p == end) return std::nullopt;
            if (*p == '"') return static_cast<std::size_t>(p - begin) + 1;
            if (*p == '\\') {
                if (!escapes || end - p < 2 || !is_short_escape(p[1])) return std::nullopt;
                p += 2;
                continue;
            }
            if (static_cast<unsigned char>(*p) < 0x80) return std::nullopt;  // a control character
            const std::size_t length = text::utf8_sequence_length(text_, static_cast<std::size_t>(p - begin));
            if (length == 0) return std::nullopt;
            p += length;
        }
    }

    // A member's key and colon; its text is noted as a member of `frame`, whose order it may break.
    bool key(Frame& frame) {
        skip_space();
        if (!next_is('"')) return false;
        const auto end = plain_string_end(false);
        if (!end) return false;
        const std::string_view key(text_.data() + at_ + 1, *end - at_ - 2);
        if (members_.size() != frame.first && frame.ordered) {
            frame.ordered = std::string_view(text_.data() + frame.previous_key_at, frame.previous_key_size) < key;
        }
        frame.previous_key_at = at_ + 1;
        frame.previous_key_size = key.size();
        // The key is read back from the output, where it stands as it did in the input.
        const std::size_t start = out_at();
        members_.push_back({start + 1, key.size(), start, 0});
        at_ = *end;
        skip_space();
        if (!next_is(':')) return false;
        ++at_;
        return true;
    }

    // A string, an integer or a literal starting with `c`.
    bool scalar(char c) {
        std::size_t end = at_;
        if (c == '"') {
            const auto string_end = plain_string_end(true);
            if (!string_end) return false;
            end = *string_end;
        } else if (c == '-' || is_digit(c)) {
            const std::size_t digits = c == '-' ? at_ + 1 : at_;
            end = digits;
            while (end < text_.size() && is_digit(text_[end])) ++end;
            const std::size_t count = end - digits;
            // A leading zero is an error or "-0" (held as a float); longer integers may not fit.
            if (count == 0 || count > 18 || (text_[digits] == '0' && (count > 1 || c == '-'))) return false;
            if (end < text_.size() && (text_[end] == '.' || text_[end] == 'e' || text_[end] == 'E')) return false;
        } else {
            const std::string_view literal = c == 't' ? "true" : c == 'f' ? "false" : c == 'n' ? "null" : "";
            if (literal.empty() || text_.compare(at_, literal.size(), literal) != 0) return false;
            end = at_ + literal.size();
        }
        at_ = end;
        return true;
    }

    std::string_view text_;
    std::size_t at_;
    std::size_t run_;  // where the run not yet written out starts in the input
    std::string& out_;
    std::vector<HeldMember>& members_;
};

}  // namespace

std::optional<std::size_t> write_plain_held(std::string_view text, std::size_t at, int depth_room, std::string& out,
                                            std::vector<HeldMember>& members, std::string& scratch) {
    const std::size_t out_size = out.size();
    const std::size_t member_count = members.size();
    const auto end = PlainWriter(text, at, out, members).write(depth_room, scratch);
    if (!end) {
        out.resize(out_size);
        members.resize(member_count);
    }
    return end;
}

}  // namespace morvel::json
