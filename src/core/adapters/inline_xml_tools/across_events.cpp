/*
 * Takes tool-call tags out of streamed chat chunks when a tag may be spread over several events.
 * Each choice, known by its index text, keeps a scanner and a count of calls from event to event;
 * the scanner holds back text that may belong to a tag and yields the text to pass on and the
 * finished calls. An event goes through the cheapest of three ways that fits: copied as it is,
 * rewritten while being read, or read in full and then written from the edits noted. What is still
 * held when the stream ends leaves through write_held.
 */
#include "adapters/inline_xml_tools/across_events.hpp"

#include <algorithm>
#include <functional>
#include <optional>

#include "adapters/inline_xml_tools/own_chunk.hpp"
#include "chat/writer.hpp"
#include "json/decoder.hpp"
#include "json/value_writer.hpp"
#include "text/ascii.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

using Edit = ChoiceEdit;
using json::Decoder;
using json::Result;
// For objects that are rewritten but gain no member.
constexpr auto kNoMember = [] { return Decoder::AddedMember(); };

// Whether a "stop" stands in the text. Quotes come every few bytes, so a search that looks for
// the first byte and then the rest would stop at each; this one skips ahead by the last byte.
bool mentions_stop(std::string_view text) {
    // Searched for anywhere in the event, even outside a finish_reason: a false match costs just
    // the quick copy. The searcher keeps iterators into this text, so both are static and its
    // table is built once.
    static constexpr std::string_view kStop = "\"stop\"";
    static const std::boyer_moore_horspool_searcher searcher(kStop.begin(), kStop.end());
    return std::search(text.begin(), text.end(), searcher) != text.end();
}

// A delta's "tool_calls", in key order, numbered across the stream from `first_call`.
Decoder::AddedMember tool_calls_member(const std::vector<chat::ToolCall>& calls, std::size_t first_call) {
    // Numbering goes on from earlier events: after two calls in a choice, the next one is written
    // with index 2.
    std::string array;
    chat::write_tool_calls(array, calls, chat::KeyOrder::Sorted, first_call);
    return std::pair<std::string_view, std::string>("tool_calls", std::move(array));
}

Result<void> read_delta(Decoder& d, Edit& edit) {
    // The count tells write_choice which delta was the last, and hence the one to edit. Content of
    // an earlier delta is dropped because the last of equal keys counts.
    ++edit.deltas;
    edit.content.reset();
    if (!d.next_is('{')) {
        edit.delta = Edit::Delta::Other;
        return d.skip_value();
    }
    edit.delta = Edit::Delta::Object;
    return d.read_map([&](std::string_view key) -> Result<void> {
        if (key != "content") return d.skip_value();
        if (!d.next_is('"')) {
            // A repeated "content" follows the same rule: a later null or number cancels an
            // earlier string.
            edit.content.reset();
            return d.skip_value();
        }
        return d.read_string(edit.content.emplace());
    });
}

Result<void> read_choice(Decoder& d, Edit& edit) {
    return d.read_map([&](std::string_view key) -> Result<void> {
        if (key == "index") {
            // Told apart by their text as sent: servers write the index one way.
            const auto index = d.skip_raw();
            if (!index) return std::unexpected(index.error());
            edit.index.assign(*index);
            return {};
        }
        if (key == "delta") return read_delta(d, edit);
        if (key != "finish_reason") return d.skip_value();
        const auto null = d.take_null();
        if (!null) return std::unexpected(null.error());
        if (*null) {
            // Set again for each finish_reason, so a final null undoes an earlier "stop" in the
            // same choice.
            edit.finish = Edit::Finish::None;
            return {};
        }
        // Any value but null ends the choice, so held text has to go out; "length", for example,
        // stays Other and is not renamed.
        edit.finish = Edit::Finish::Other;
        if (!d.next_is('"')) return d.skip_value();
        std::string reason;
        if (auto read = d.read_string(reason); !read) return read;
        if (reason == "stop") edit.finish = Edit::Finish::Stop;
        return {};
    });
}

// The elements of the event's last "choices" array (an element that is no object gets an Edit
// that changes nothing), and how many "choices" members it has.
Result<void> read_event(Decoder& d, std::vector<Edit>& edits, std::size_t& choices) {
    if (!d.next_is('{')) return d.skip_value();
    return d.read_map([&](std::string_view key) -> Result<void> {
        if (key != "choices") return d.skip_value();
        ++choices;
        // A later "choices" replaces what an earlier one gave, and the count lets write_event find
        // the same one again.
        edits.clear();
        if (!d.next_is('[')) return d.skip_value();
        return d.read_sequence([&](std::size_t) -> Result<void> {
            // Added before the element's type is known, so that edits[i] matches element i in
            // write_event even when some elements are no objects.
            Edit& edit = edits.emplace_back();
            if (!d.next_is('{')) return d.skip_value();
            return read_choice(d, edit);
        });
    });
}

Result<void> write_delta(Decoder& d, std::string& out, Edit& edit) {
    bool had_content = false;
    return d.write_held_object(
        out,
        [&](std::string_view key) -> Result<void> {
            // Without new content the member is copied as it came. With it, even a null is
            // replaced, which happens when held text is flushed into a final delta.
            if (key != "content" || !edit.new_content) return d.write_held(out);
            had_content = true;
            if (auto skipped = d.skip_value(); !skipped) return skipped;
            json::write_string(out, edit.passed_on);
            return {};
        },
        [&]() -> Decoder::AddedMember {
            // Returning one member is enough here: a delta without a content string fed nothing to
            // the scanner, so it has no calls to lose.
            if (edit.new_content && !had_content) {
                std::string text;
                json::write_string(text, edit.passed_on);
                return std::pair<std::string_view, std::string>("content", std::move(text));
            }
            if (edit.calls.empty()) return std::nullopt;
            return tool_calls_member(edit.calls, edit.first_call);
        });
}

Result<void> write_choice(Decoder& d, std::string& out, Edit& edit) {
    std::size_t deltas = 0;
    return d.write_held_object(
        out,
        [&](std::string_view key) -> Result<void> {
            // Replaced at each occurrence, so a repeated key ends with the right value too.
            if (key == "finish_reason" && edit.stop_to_tool_calls) {
                if (auto skipped = d.skip_value(); !skipped) return skipped;
                out += "\"tool_calls\"";
                return {};
            }
            // The delta count rises only for "delta" keys, as the key test comes first. Earlier
            // deltas are copied, since the edit describes the last one.
            if (key != "delta" || ++deltas != edit.deltas || !d.next_is('{')) return d.write_held(out);
            return write_delta(d, out, edit);
        },
        [&]() -> Decoder::AddedMember {
            // Set when held text must leave with a finish_reason in a choice that has no delta to
            // carry it.
            if (!edit.add_delta) return std::nullopt;
            std::string delta = "{\"content\":";
            json::write_string(delta, edit.passed_on);
            delta += '}';
            return std::pair<std::string_view, std::string>("delta", std::move(delta));
        });
}

Result<void> write_event(Decoder& d, std::string& out, std::vector<Edit>& edits, std::size_t choices) {
    if (!d.next_is('{')) return d.write_held(out);
    std::size_t seen = 0;
    return d.write_held_object(
        out,
        [&](std::string_view key) -> Result<void> {
            // With two "choices" members, the first is copied and the second edited, as the edits
            // were read from the last.
            if (key != "choices" || ++seen != choices || !d.next_is('[')) return d.write_held(out);
            return d.write_held_array(out, [&](std::size_t i) -> Result<void> {
                if (!d.next_is('{')) return d.write_held(out);
                return write_choice(d, out, edits[i]);
            });
        },
        kNoMember);
}


}  // namespace

// Reads and writes the event at the same time, feeding the scanners on the way. On false, the
// output, the scanners, the call counts and the list of choices are as they were, so write_edited
// can start over on the same data.
bool AcrossEvents::write_in_one_pass(std::string& out, std::string_view data) {
    const std::size_t start = out.size();
    const std::size_t known = choices_.size();
    fed_.clear();
    Decoder d(data);
    // Giving up travels as an ordinary decoding error, so an unfit event and a malformed one share
    // the same way back.
    const auto unfit = []() -> Result<void> { return std::unexpected(json::Error{}); };
    // Writes the object that comes next with `member` for each of its members, and gives the event
    // up when one of `keys` comes twice: only the last of equal keys counts, which one pass cannot
    // know in time.
    const auto write_object = [&](std::initializer_list<std::string_view> keys, auto&& member, auto&& added) {
        // One bit for each watched key: "index", "delta" and "finish_reason" have 1, 2 and 4, so a
        // second "delta" finds bit 2 set. Other keys may repeat.
        unsigned seen = 0;
        return d.write_held_object(
            out,
            [&](std::string_view key) -> Result<void> {
                unsigned bit = 1;
                for (const std::string_view k : keys) {
                    if (k == key) {
                        if ((seen & bit) != 0) return unfit();
                        seen |= bit;
                        break;
                    }
                    bit <<= 1;
                }
                return member(key);
            },
            added);
    };

    const auto write_delta = [&](std::size_t owner) -> Result<void> {
        std::vector<chat::ToolCall> calls;
        std::size_t first_call = 0;
        return write_object(
            {"content"},
            [&](std::string_view key) -> Result<void> {
                if (key != "content" || !d.next_is('"')) return d.write_held(out);
                // fed_ keeps one mark for each choice, so an index that comes twice in an event is
                // left to the two passes.
                if (std::ranges::find(fed_, owner, &Fed::choice) != fed_.end()) return unfit();  // its second choice
                Choice& choice = choices_[owner];
                std::string content, passed_on;
                if (auto read = d.read_string(content); !read) return read;
                // The mark is taken after the string was read and before the scanner sees it, so
                // undo returns to the state before this event.
                fed_.push_back({owner, choice.scanner.mark(), choice.calls});
                choice.scanner.feed(content, passed_on, calls);
                json::write_string(out, passed_on);
                // Taken before the new calls are added: with 2 earlier calls and 1 new one,
                // numbering starts at 2 and the count becomes 3.
                first_call = choice.calls;
                choice.calls += calls.size();
                return {};
            },
            [&]() -> Decoder::AddedMember {
                if (calls.empty()) return std::nullopt;
                return tool_calls_member(calls, first_call);
            });
    };
    const auto write_choice = [&]() -> Result<void> {
        std::optional<std::size_t> owner;
        return write_object(
            {"index", "delta", "finish_reason"},
            [&](std::string_view key) -> Result<void> {
                if (key == "index") {
                    const auto raw = d.skip_raw();
                    if (!raw) return std::unexpected(raw.error());
                    // Other spellings of an index are left to the two passes.
                    if (!text::read_plain_decimal(*raw, 9)) return unfit();
                    // Kept as a position and not a reference, because a choice added later may
                    // move the vector's elements.
                    owner = static_cast<std::size_t>(&choice(*raw) - choices_.data());
                    out += *raw;
                    return {};
                }
                if (key == "finish_reason") {
                    const auto null = d.take_null();
                    if (!null) return std::unexpected(null.error());
                    if (!*null) return unfit();  // the answer ends: held text and "stop" to see to
                    out += "null";
                    return {};
                }
                if (key != "delta" || !d.next_is('{')) return d.write_held(out);
                if (!owner) return unfit();  // its index is yet to come, or absent
                return write_delta(*owner);
            },
            kNoMember);
    };
    Result<void> written = [&]() -> Result<void> {
        if (!d.next_is('{')) return d.write_held(out);
        return write_object(
            {"choices"},
            [&](std::string_view key) -> Result<void> {
                if (key != "choices" || !d.next_is('[')) return d.write_held(out);
                return d.write_held_array(out, [&](std::size_t) -> Result<void> {
                    if (!d.next_is('{')) return d.write_held(out);
                    return write_choice();
                });
            },
            kNoMember);
    }();
    // Scanners settle once the whole event has been written; until then an error further on may
    // still need their marks.
    if (d.finish(std::move(written))) {
        for (const Fed& fed : fed_) choices_[fed.choice].scanner.settle();
        return true;
    }
    for (auto it = fed_.rbegin(); it != fed_.rend(); ++it) {
        choices_[it->choice].scanner.undo(it->mark);
        choices_[it->choice].calls = it->calls;
    }
    // New choices stand at the end, so cutting back to the known count removes them. This has to
    // follow the undo loop, whose positions may point at them.
    choices_.erase(choices_.begin() + static_cast<std::ptrdiff_t>(known), choices_.end());
    out.resize(start);
    return false;
}

// Appends the edited event to out, or returns false and leaves out at its former length. Tries the
// quick copy, then the single pass, then the two passes.
bool AcrossEvents::write_edited(std::string& out, std::string_view data) {
    const std::size_t start = out.size();
    const std::string& open = pattern_->open_text();
    // While no choice holds text, an event whose strings cannot hold the open text's first byte
    // leaves as it came (plain strings hold no escape that could stand for it), unless a "stop"
    // may have to become "tool_calls".
    if (!holds_text() && !open.empty() && data.find(open.front()) == std::string_view::npos &&
        (!made_calls() || !mentions_stop(data))) {
        const auto first = static_cast<unsigned char>(open.front());
        // Inside a JSON string these bytes are written as escapes, so not finding one in the raw
        // data would prove nothing: a line break stands there as a backslash and an n.
        if (first >= 0x20 && first != '"' && first != '\\') {
            Decoder decoder(data);
            if (decoder.write_held_if_plain(out) && decoder.finish({})) return true;
            // The copy may have stopped halfway, so what it appended is cut off before the next
            // attempt.
            out.resize(start);
        }
    }

    if (write_in_one_pass(out, data)) return true;

    std::vector<Edit>& edits = edits_;
    edits.clear();
    std::size_t choices = 0;
    {
        Decoder decoder(data);
        // This pass only collects, so an event that does not decode is turned down before any
        // scanner has seen its text.
        if (!decoder.finish(read_event(decoder, edits, choices))) return false;
    }
    for (Edit& edit : edits) {
        const bool has_text = edit.delta == Edit::Delta::Object && edit.content;
        // A choice with neither content nor an end needs no scanner, so none is made for it.
        if (!has_text && edit.finish == Edit::Finish::None) continue;
        Choice& owner = choice(edit.index);
        if (has_text) {
            owner.scanner.feed(*edit.content, edit.passed_on, edit.calls);
            // Settled at once, since this path does not undo.
            owner.scanner.settle();
            edit.new_content = true;
        }
        // If "<tool" is held as the possible start of "<tool_use>" and the choice now ends, no
        // later event can complete the tag, so the text goes out with this one.
        if (edit.finish != Edit::Finish::None && owner.scanner.holds_text()) {
            // An unfinished tag is text; a delta that is no object keeps it for the end.
            if (edit.delta == Edit::Delta::Object) {
                owner.scanner.flush(edit.passed_on);
                edit.new_content = true;
            } else if (edit.delta == Edit::Delta::None) {
                owner.scanner.flush(edit.passed_on);
                edit.add_delta = true;
            }
        }
        edit.first_call = owner.calls;
        owner.calls += edit.calls.size();
        // Computed after the count was raised, so a call finished in this very event counts as
        // much as one from an earlier event.
        edit.stop_to_tool_calls = edit.finish == Edit::Finish::Stop && owner.calls > 0;
    }
    // The second pass reads the same data from the start and relies on meeting the choices in the
    // order in which the edits were noted.
    Decoder decoder(data);
    if (decoder.finish(write_event(decoder, out, edits, choices))) return true;
    out.resize(start);
    return false;
}

// For the end of the stream: each choice that still holds text, say because no finish_reason came,
// gets a chunk of its own under the index text it was sent with.
void AcrossEvents::write_held(std::string& out, std::string_view model, const StampSource& stamps) {
    for (Choice& held : choices_) {
        if (!held.scanner.holds_text()) continue;
        std::string text;
        held.scanner.flush(text);  // settles
        write_own_chunk(out, stamps, model, held.index, text, {}, held.calls > 0);
    }
}

// Finds the choice by its index text or starts one. Adding may move the others, so a reference
// from an earlier call must not be kept across this one.
AcrossEvents::Choice& AcrossEvents::choice(std::string_view index) {
    const auto found = std::ranges::find(choices_, index, &Choice::index);
    if (found != choices_.end()) return *found;
    return choices_.emplace_back(Choice{std::string(index), TagScanner(*pattern_)});
}

bool AcrossEvents::holds_text() const {
    return std::ranges::any_of(choices_, [](const Choice& c) { return c.scanner.holds_text(); });
}

// Looks at the whole stream so far and at every choice. Once one has made a call, an event that
// mentions "stop" no longer takes the quick copy, even if that "stop" belongs to another choice.
bool AcrossEvents::made_calls() const {
    return std::ranges::any_of(choices_, [](const Choice& c) { return c.calls > 0; });
}

}  // namespace morvel::adapters::inline_xml_tools
