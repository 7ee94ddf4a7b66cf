#include "adapters/inline_xml_tools/across_events.hpp"

#include <algorithm>
#include <cstring>
#include <optional>

#include "adapters/inline_xml_tools/own_chunk.hpp"
#include "adapters/inline_xml_tools/whole.hpp"
#include "json/decoder.hpp"
#include "json/value.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {


using Edit = ChoiceEdit;
using json::Decoder;
using json::Result;
constexpr auto kNoMember = [] { return Decoder::AddedMember(); };

// memmem, unlike a search for the first byte and then the rest, stays fast when that byte (here a
// quote) comes every few bytes.
bool contains(std::string_view text, std::string_view part) {
    return ::memmem(text.data(), text.size(), part.data(), part.size()) != nullptr;
}

Result<void> read_delta(Decoder& d, Edit& edit) {
    ++edit.deltas;
    edit.content.reset();
    if (!d.next_is('{')) {
        edit.delta = Edit::Delta::Other;
        return d.skip();
    }
    edit.delta = Edit::Delta::Object;
    return d.read_map([&](std::string_view key) -> Result<void> {
        if (key != "content") return d.skip();
        if (!d.next_is('"')) {
            edit.content.reset();
            return d.skip();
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
        if (key != "finish_reason") return d.skip();
        const auto null = d.take_null();
        if (!null) return std::unexpected(null.error());
        if (*null) {
            edit.finish = Edit::Finish::None;
            return {};
        }
        edit.finish = Edit::Finish::Other;
        if (!d.next_is('"')) return d.skip();
        std::string reason;
        if (auto read = d.read_string(reason); !read) return read;
        if (reason == "stop") edit.finish = Edit::Finish::Stop;
        return {};
    });
}

// The elements of the event's last "choices" array (an element that is no object gets an Edit
// that changes nothing), and how many "choices" members it has.
Result<void> read_event(Decoder& d, std::vector<Edit>& edits, std::size_t& choices) {
    if (!d.next_is('{')) return d.skip();
    return d.read_map([&](std::string_view key) -> Result<void> {
        if (key != "choices") return d.skip();
        ++choices;
        edits.clear();
        if (!d.next_is('[')) return d.skip();
        return d.read_sequence([&](std::size_t) -> Result<void> {
            Edit& edit = edits.emplace_back();
            if (!d.next_is('{')) return d.skip();
            return read_choice(d, edit);
        });
    });
}

Result<void> write_delta(Decoder& d, std::string& out, Edit& edit) {
    bool had_content = false;
    return d.write_held_object(
        out,
        [&](std::string_view key) -> Result<void> {
            if (key != "content" || !edit.new_content) return d.write_held(out);
            had_content = true;
            if (auto skipped = d.skip(); !skipped) return skipped;
            json::write_string(out, edit.passed_on);
            return {};
        },
        [&]() -> Decoder::AddedMember {
            if (edit.new_content && !had_content) {
                std::string text;
                json::write_string(text, edit.passed_on);
                return std::pair<std::string_view, std::string>("content", std::move(text));
            }
            if (edit.calls.empty()) return std::nullopt;
            return std::pair<std::string_view, std::string>("tool_calls", calls_text(edit.calls, edit.first_call));
        });
}

Result<void> write_choice(Decoder& d, std::string& out, Edit& edit) {
    std::size_t deltas = 0;
    return d.write_held_object(
        out,
        [&](std::string_view key) -> Result<void> {
            if (key == "finish_reason" && edit.stop_to_tool_calls) {
                if (auto skipped = d.skip(); !skipped) return skipped;
                out += "\"tool_calls\"";
                return {};
            }
            if (key != "delta" || ++deltas != edit.deltas || !d.next_is('{')) return d.write_held(out);
            return write_delta(d, out, edit);
        },
        [&]() -> Decoder::AddedMember {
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
            if (key != "choices" || ++seen != choices || !d.next_is('[')) return d.write_held(out);
            return d.write_held_array(out, [&](std::size_t i) -> Result<void> {
                if (!d.next_is('{')) return d.write_held(out);
                return write_choice(d, out, edits[i]);
            });
        },
        kNoMember);
}

}  // namespace

bool AcrossEvents::write_edited(std::string& out, std::string_view data) {
    const std::size_t start = out.size();
    const std::string& open = pattern_->open_text();
    // While no choice holds text, an event whose strings cannot hold the open text's first byte
    // leaves as it came (plain strings hold no escape that could stand for it), unless a "stop"
    // may have to become "tool_calls".
    if (!holds_text() && !open.empty() && data.find(open.front()) == std::string_view::npos &&
        (!made_calls() || !contains(data, "\"stop\""))) {
        const auto first = static_cast<unsigned char>(open.front());
        if (first >= 0x20 && first != '"' && first != '\\') {
            Decoder decoder(data);
            if (decoder.write_plain(out) && decoder.finish({})) return true;
            out.resize(start);
        }
    }

    std::vector<Edit>& edits = edits_;
    edits.clear();
    std::size_t choices = 0;
    {
        Decoder decoder(data);
        if (!decoder.finish(read_event(decoder, edits, choices))) return false;
    }
    for (Edit& edit : edits) {
        const bool has_text = edit.delta == Edit::Delta::Object && edit.content;
        if (!has_text && edit.finish == Edit::Finish::None) continue;
        Choice& owner = choice(edit.index);
        if (has_text) {
            owner.scanner.feed(*edit.content, edit.passed_on, edit.calls);
            edit.new_content = true;
        }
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
        edit.stop_to_tool_calls = edit.finish == Edit::Finish::Stop && owner.calls > 0;
    }
    Decoder decoder(data);
    if (decoder.finish(write_event(decoder, out, edits, choices))) return true;
    out.resize(start);
    return false;
}

void AcrossEvents::write_held(std::string& out, std::string_view model) {
    for (Choice& held : choices_) {
        if (!held.scanner.holds_text()) continue;
        std::string text;
        held.scanner.flush(text);
        write_own_chunk(out, model, held.index, text, {}, held.calls > 0);
    }
}

AcrossEvents::Choice& AcrossEvents::choice(std::string_view index) {
    const auto found = std::ranges::find(choices_, index, &Choice::index);
    if (found != choices_.end()) return *found;
    return choices_.emplace_back(Choice{std::string(index), TagScanner(*pattern_)});
}

bool AcrossEvents::holds_text() const {
    return std::ranges::any_of(choices_, [](const Choice& c) { return c.scanner.holds_text(); });
}

bool AcrossEvents::made_calls() const {
    return std::ranges::any_of(choices_, [](const Choice& c) { return c.calls > 0; });
}

}  // namespace morvel::adapters::inline_xml_tools
