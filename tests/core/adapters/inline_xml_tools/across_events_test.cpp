// Tags spread over the events of a token-streamed answer: every cut of the answer into deltas must
// give the same calls as the whole-answer conversion and exactly the text without the tags.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "adapters/inline_xml_tools/stream.hpp"
#include "adapters/inline_xml_tools/whole.hpp"
#include "text/trim.hpp"

#include "fixed_stamps.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

using nlohmann::json;

std::shared_ptr<const ToolCallPattern> pattern_of(config::ToolFormatProfile profile) {
    return std::make_shared<const ToolCallPattern>(profile);
}

std::shared_ptr<const ToolCallPattern> default_pattern() {
    // Built on the first call and shared afterwards, since the tests ask for it once per
    // conversion.
    static const auto pattern = pattern_of({});
    return pattern;
}

std::shared_ptr<const ToolCallPattern> bracket_pattern() {
    // Brackets have a meaning of their own in many pattern languages; this pair shows that the
    // configured texts are matched literally.
    static const auto pattern = pattern_of({.tool_call_open = "[[call", .tool_call_close = "]]"});
    return pattern;
}

// One delta of one choice, or (finish set) the closing event of that choice.
struct Delta {
    // Choices are told apart by this number, and each one has its own held text and call count.
    int index = 0;
    std::string content;
    // When set, event_of writes an empty delta and ignores content.
    std::optional<std::string> finish;
};

Delta text_of(int index, std::string content) { return {index, std::move(content), std::nullopt}; }
Delta finish_of(int index, std::string reason) { return {index, "", std::move(reason)}; }

// The event as servers write it, the index first (read in one pass), or with the keys in order,
// the delta before the index (read in two).
std::string event_of(const Delta& delta, bool index_first = true) {
    // dump escapes quotes and newlines, and throws on invalid UTF-8, so a content must never end
    // inside a character.
    const std::string content = delta.finish ? "{}" : "{\"content\":" + json(delta.content).dump() + "}";
    const std::string finish = delta.finish ? json(*delta.finish).dump() : "null";
    const std::string index = std::to_string(delta.index);
    const std::string choice = index_first
        ? R"({"index":)" + index + R"(,"delta":)" + content + R"(,"finish_reason":)" + finish + "}"
        : R"({"delta":)" + content + R"(,"finish_reason":)" + finish + R"(,"index":)" + index + "}";
    return R"(data: {"id":"x","object":"chat.completion.chunk","choices":[)" + choice + "]}\n\n";
}

// With done false the stream simply stops, like an upstream that closes without sending [DONE].
std::string stream_of(const std::vector<Delta>& deltas, bool done = true, bool index_first = true) {
    std::string stream;
    for (const Delta& delta : deltas) stream += event_of(delta, index_first);
    if (done) stream += "data: [DONE]\n\n";
    return stream;
}

// The events for the stream fed in `pieces`.
std::string convert(const std::vector<std::string_view>& pieces, std::shared_ptr<const ToolCallPattern> pattern) {
    // The fixed stamps keep the ids and times in events the converter makes itself constant, so
    // that outputs can be compared byte for byte.
    EventStreamConverter converter(std::move(pattern), "m", fixed_stamps(), StreamedToolCalls::AcrossEvents);
    std::string out;
    for (const std::string_view piece : pieces) converter.feed(piece, out);
    // Must follow the last feed: it releases text still held as a possible tag. Without it, an
    // answer ending in "a <" would lose its "<".
    converter.finish(out);
    return out;
}

std::string convert(const std::string& stream, std::shared_ptr<const ToolCallPattern> pattern) {
    return convert(std::vector<std::string_view>{stream}, std::move(pattern));
}

// What the client puts together for each choice.
struct Received {
    std::string content;
    // Entries are appended as they come, with no joining of argument fragments, so a call that
    // arrived in parts would fail the comparisons.
    json calls = json::array();
    std::optional<std::string> finish;
};

// Expects each event to be one "data: " line closed by a blank line, which is how the converter's
// output is framed; anything else would throw in the JSON parser or be cut in the wrong place.
std::map<int, Received> receive(const std::string& events) {
    std::map<int, Received> choices;
    for (std::size_t at = 0; at < events.size();) {
        const std::size_t end = events.find("\n\n", at);
        // The prefix "data: " is 6 bytes. For "data: [DONE]" at 0 the blank line is found at 12,
        // so 6 bytes are taken from 6, and the next event starts at 14.
        const std::string data = events.substr(at + 6, end - at - 6);
        at = end + 2;
        if (data == "[DONE]") continue;
        const json event = json::parse(data);
        for (const json& choice : event["choices"]) {
            Received& got = choices[choice["index"].get<int>()];
            // value returns a temporary, whose life the const reference extends. A choice without
            // a delta reads as an empty object.
            const json& delta = choice.value("delta", json::object());
            // get throws on null, so a content that is present has to be a string.
            if (delta.contains("content")) got.content += delta["content"].get<std::string>();
            for (const json& call : delta.value("tool_calls", json::array())) got.calls.push_back(call);
            // A null reason is skipped, so it cannot wipe out one received earlier.
            if (choice.contains("finish_reason") && !choice["finish_reason"].is_null()) got.finish = choice["finish_reason"];
        }
    }
    return choices;
}

// The content and calls the whole-answer conversion makes of `text`.
std::pair<std::string, json> whole(const std::string& text, const ToolCallPattern& pattern) {
    // The extra pair of braces makes "choices" an array holding one object; a list of
    // string-and-value pairs alone would become an object.
    const json upstream = {{"choices", {{{"index", 0}, {"message", {{"content", text}}}}}}};
    const json message = json::parse(convert_whole_response(upstream.dump(), "m", pattern, fixed_stamps()))["choices"][0]["message"];
    // An answer without calls has no "tool_calls"; the empty array lets callers compare counts and
    // contents without a special case.
    return {message["content"], message.value("tool_calls", json::array())};
}

// The answer cut after `cut` characters' worth of bytes, and into one character per delta.
std::vector<std::vector<std::string>> cuts_of(const std::string& text) {
    std::vector<std::size_t> boundaries;
    for (std::size_t at = 0; at <= text.size(); ++at) {
        // A cut may fall before any byte that does not continue a UTF-8 character, that is, one
        // not of the form 10xxxxxx. In "\xC3\xA9" the first byte is a boundary and the second is
        // not. The size is tested first, so the end counts as a boundary without being read as a
        // byte.
        if (at == text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) boundaries.push_back(at);
    }
    std::vector<std::vector<std::string>> cuts;
    // The first and last cuts have an empty piece, which also covers deltas with empty content. A
    // text of n characters gives n + 1 such pairs.
    for (const std::size_t at : boundaries) cuts.push_back({text.substr(0, at), text.substr(at)});
    std::vector<std::string> characters;
    for (std::size_t i = 0; i + 1 < boundaries.size(); ++i) {
        // Each character is the span between two neighbouring boundaries, so a multi-byte one
        // stays whole in its delta.
        characters.push_back(text.substr(boundaries[i], boundaries[i + 1] - boundaries[i]));
    }
    cuts.push_back(std::move(characters));
    return cuts;
}

// The calls as the client sees them, without "index" and "type", in the whole conversion's form.
json without_index(json calls) {
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Calls must be numbered from 0 without gaps in the order they arrive, also when they come
        // in different events.
        EXPECT_EQ(calls[i]["index"], i);
        EXPECT_EQ(calls[i]["type"], "function");
        calls[i].erase("index");
    }
    return calls;
}

// Each answer is converted whole first, and that result is the reference for every cut in both key
// orders. Since a cut can fall at any character of a tag, this covers open text, attributes, body
// and close text split over two deltas, and then over one delta per character.
TEST(AcrossEvents, EveryCutOfAnAnswerGivesTheWholeAnswersCallsAndTheTextWithoutTags) {
    // The rows also fix what counts as a tag. White space must follow the open text, name comes
    // before id, and an empty name makes it plain text, whereas an empty body is still a call.
    // When one open text is followed by another that starts a real tag, the first stays as text
    // and only the second is converted.
    const struct {
        const char* name;
        std::shared_ptr<const ToolCallPattern> pattern;
        std::string text;
        std::string content;  // the text without its tags
        std::size_t calls;
    } answers[] = {
        {"no tag", default_pattern(), "Hello,  world. 1 < 2 and <b>x</b> <tool", "Hello,  world. 1 < 2 and <b>x</b> <tool", 0},
        {"one tag", default_pattern(), "Sure.\n<tool_use> name=\"get_time\" id=\"c1\">\n{\"tz\": \"UTC\"}\n</tool_use>",
         "Sure.\n", 1},
        {"two tags, text between", default_pattern(),
         "A <tool_use> name=\"a\" id=\"1\">{}</tool_use> then B\n<tool_use>\tname=\"b\" id=\"2\" > {\"x\": 1} </tool_use> end",
         "A  then B\n end", 2},
        {"a < and open texts that are no tags", default_pattern(),
         "x < y <tool_use>name=\"a\" id=\"1\">{}</tool_use> <tool_use> id=\"1\" name=\"a\">{}</tool_use> "
         "<tool_use> name=\"\" id=\"1\">{}</tool_use> <tool_use> <tool_use> name=\"a\" id=\"2\"></tool_use>!",
         "x < y <tool_use>name=\"a\" id=\"1\">{}</tool_use> <tool_use> id=\"1\" name=\"a\">{}</tool_use> "
         "<tool_use> name=\"\" id=\"1\">{}</tool_use> <tool_use> !",
         1},
        {"an open text at the very end", default_pattern(), "Let me check. <tool_use>", "Let me check. <tool_use>", 0},
        {"non-ASCII text next to a tag", default_pattern(),
         "Voil\xC3\xA0\xC2\xA0<tool_use>\xE3\x80\x80name=\"m\xC3\xA9t\xC3\xA9o\" id=\"\xC3\xA9\x31\">\xE2\x80\x83{\"v\": \"\xC3\xBC\"}"
         "</tool_use>\xF0\x9F\x98\x80",
         "Voil\xC3\xA0\xC2\xA0\xF0\x9F\x98\x80", 1},
        {"an open text with pattern characters", bracket_pattern(),
         "[[cal [[call name=\"f\" id=\"9\">{\"a\": [1]}]] and [[call name=\"g\" id=\"8\"> ]] [[call",
         "[[cal  and  [[call", 2},
    };
    for (const auto& answer : answers) {
        const auto [whole_content, whole_calls] = whole(answer.text, *answer.pattern);
        // Checked against a hand-written count, so that the two conversions cannot pass by missing
        // the same call.
        ASSERT_EQ(whole_calls.size(), answer.calls) << answer.name;
        for (const auto& cut : cuts_of(answer.text)) for (const bool index_first : {true, false}) {
            std::vector<Delta> deltas;
            for (const std::string& piece : cut) deltas.push_back(text_of(0, piece));
            // The upstream always says "stop"; the converter has to change it when it has found
            // calls.
            deltas.push_back(finish_of(0, "stop"));
            const auto choices = receive(convert(stream_of(deltas, true, index_first), answer.pattern));
            ASSERT_EQ(choices.size(), 1u) << answer.name;
            const Received& got = choices.at(0);
            const std::string where = std::string(answer.name) + ", " + std::to_string(cut.size()) + " deltas, first " +
                                      std::to_string(cut.front().size()) + " bytes" + (index_first ? "" : ", index last");
            // The streamed text must match to the byte, spaces around a removed tag included: "A
            // <tag> then" leaves "A  then" with two spaces. The whole-answer content is compared
            // only after trimming both sides.
            ASSERT_EQ(got.content, answer.content) << where;
            EXPECT_EQ(text::trim(got.content), text::trim(whole_content)) << where;
            ASSERT_EQ(without_index(got.calls), whole_calls) << where;
            EXPECT_EQ(got.finish, answer.calls ? "tool_calls" : "stop") << where;
        }
    }
}

// Here the raw bytes are cut, not the content, so a piece may end within "data: ", within the JSON
// or between the two newlines of an event's end. The stream has neither a finish reason nor
// [DONE], so the last "<tool_" comes out only when the converter is finished.
TEST(AcrossEvents, AnySplitOfTheBytesGivesTheSameEvents) {
    std::vector<Delta> deltas;
    for (const char c : std::string("Hi <tool_use> name=\"a\" id=\"1\">{}</tool_use> <tool_")) deltas.push_back(text_of(0, {c}));
    const std::string stream = stream_of(deltas, false);
    const std::string whole = convert(stream, default_pattern());
    // Guards the comparison below: output that merely passed the input through would be equal for
    // every split too.
    ASSERT_NE(whole.find("tool_calls"), std::string::npos);
    const std::string_view bytes = stream;
    // Both ends are included, so an empty first piece and an empty last piece are fed as well.
    for (std::size_t at = 0; at <= bytes.size(); ++at) {
        ASSERT_EQ(convert({bytes.substr(0, at), bytes.substr(at)}, default_pattern()), whole) << "split at " << at;
    }
    std::vector<std::string_view> one_byte;
    for (std::size_t at = 0; at < bytes.size(); ++at) one_byte.push_back(bytes.substr(at, 1));
    EXPECT_EQ(convert(one_byte, default_pattern()), whole);
}

// Compares the exact output, which pins down when each piece leaves and not just what the client
// ends up with. An event whose text is entirely held is still sent, with empty content.
TEST(AcrossEvents, EventsLeaveAtOnceWithTheTextThatCanNoLongerBeATag) {
    const auto events = [](const std::vector<Delta>& deltas, bool done = true) {
        return convert(stream_of(deltas, done), default_pattern());
    };
    // An upstream's own [DONE] is passed on and finishing the converter writes another, hence two
    // in the cases that send one and a single one where the upstream just ends.
    const std::string done = "data: [DONE]\n\n";
    // Keys in order, as every event is written.
    const auto out = [](int index, const std::string& delta, const char* finish = "null") {
        return R"(data: {"choices":[{"delta":)" + delta + R"(,"finish_reason":)" + finish + R"(,"index":)" +
               std::to_string(index) + R"(}],"id":"x","object":"chat.completion.chunk"})" + "\n\n";
    };
    // The index is 0 in every use, as each case makes at most one call per choice. A tag with an
    // empty body gives the same "{}" arguments.
    const std::string call = R"({"function":{"arguments":"{}","name":"a"},"id":"1","index":0,"type":"function"})";
    // In the first case "Hi " leaves at once and "<tool" is held. The second delta completes the
    // open text and the attributes but not the close text, so its event goes out empty. The third
    // brings "_use>!", which releases the call together with the "!". Where text is still held and
    // no finish reason came, the converter makes an event of its own, with reason "tool_calls" if
    // the choice had a call and "stop" if not.
    const struct {
        const char* name;
        std::vector<Delta> deltas;
        bool done;
        std::string out;
    } cases[] = {
        {"text before a held tag goes at once; the call comes with its close text",
         {text_of(0, "Hi <tool"), text_of(0, "_use> name=\"a\" id=\"1\">{}</tool"), text_of(0, "_use>!"), finish_of(0, "stop")}, true,
         out(0, R"({"content":"Hi "})") + out(0, R"({"content":""})") +
             out(0, R"({"content":"!","tool_calls":[)" + call + "]}") + out(0, "{}", R"("tool_calls")") + done + done},
        {"an unfinished tag is passed on with finish_reason length, which stays",
         {text_of(0, "<tool_use> name=\"a\""), finish_of(0, "length")}, true,
         out(0, R"({"content":""})") + out(0, R"({"content":"<tool_use> name=\"a\""})", R"("length")") + done + done},
        {"held text without a finish reason goes before the upstream's [DONE], the calls counted",
         {text_of(0, "<tool_use> name=\"a\" id=\"1\"></tool_use><tool_use>")}, true,
         out(0, R"({"content":"","tool_calls":[)" + call + "]}") +
             R"(data: {"id":"chatcmpl-uuid","object":"chat.completion.chunk","created":1700000000,"model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":"<tool_use>"},"finish_reason":"tool_calls"}]})"
             "\n\n" + done + done},
        {"held text of an upstream that just ends", {text_of(0, "a <")}, false,
         out(0, R"({"content":"a "})") +
             R"(data: {"id":"chatcmpl-uuid","object":"chat.completion.chunk","created":1700000000,"model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":"<"},"finish_reason":"stop"}]})"
             "\n\n" + done},
        {"two choices interleaved keep their own text and numbering",
         {text_of(0, "<tool_use> name=\"a\" "), text_of(1, "<tool_use> name=\"a\" id=\"1\">{}"), text_of(0, "id=\"1\">{}</tool_use>"),
          text_of(1, "</tool_use>"), finish_of(1, "stop"), finish_of(0, "stop")},
         true,
         out(0, R"({"content":""})") + out(1, R"({"content":""})") + out(0, R"({"content":"","tool_calls":[)" + call + "]}") +
             out(1, R"({"content":"","tool_calls":[)" + call + "]}") + out(1, "{}", R"("tool_calls")") +
             out(0, "{}", R"("tool_calls")") + done + done},
    };
    for (const auto& c : cases) EXPECT_EQ(events(c.deltas, c.done), c.out) << c.name;
}

// The payloads are written by hand because event_of gives only two shapes. Events that can be
// parsed come out with sorted keys; those that cannot come out unchanged.
TEST(AcrossEvents, ChoicesAreReadFromEventsOfAnyShape) {
    const std::string call = R"({"function":{"arguments":"{}","name":"a"},"id":"1","index":0,"type":"function"})";
    // A choice without an index counts as choice 0, so the second event of the first case
    // continues the tag opened by the first. A finish reason in the same event as the content ends
    // the hold: " ok <" leaves whole, since nothing can follow to turn the "<" into a tag. Text in
    // an event that breaks off must not reach the held state, or the "x" after it would be taken
    // for part of a tag.
    const struct {
        const char* name;
        // Payloads only; the loop below adds the "data: " prefix and the blank line.
        std::vector<std::string> events;
        // The expected payloads run together without separators, as the loop collects them.
        std::string out;
    } cases[] = {
        {"index after the delta, finish_reason in the same event, no index at all",
         {R"({"choices":[{"delta":{"content":"<tool_use> name=\"a\" id=\"1\">"},"index":0}]})",
          R"({"choices":[{"delta":{"content":"{}</tool_use> ok <tool"}}]})",
          R"({"choices":[{"delta":{"content":"_u","role":"assistant"},"finish_reason":"stop","index":0}]})"},
         R"({"choices":[{"delta":{"content":""},"index":0}]})"
         R"({"choices":[{"delta":{"content":" ok ","tool_calls":[)" + call + "]}}]}"
         R"({"choices":[{"delta":{"content":"<tool_u","role":"assistant"},"finish_reason":"tool_calls","index":0}]})"},
        {"a finish without delta gets one; a null content is replaced; native calls are kept",
         {R"({"choices":[{"index":0,"delta":{"content":"x <","tool_calls":[{"id":"n"}]}}]})",
          R"({"choices":[{"index":0,"finish_reason":"length"}]})"},
         R"({"choices":[{"delta":{"content":"x ","tool_calls":[{"id":"n"}]},"index":0}]})"
         R"({"choices":[{"delta":{"content":"<"},"finish_reason":"length","index":0}]})"},
        {"content null with a finish reason", {R"({"choices":[{"index":0,"delta":{"content":"<"}}]})",
          R"({"choices":[{"index":0,"delta":{"content":null},"finish_reason":"stop"}]})"},
         R"({"choices":[{"delta":{"content":""},"index":0}]})"
         R"({"choices":[{"delta":{"content":"<"},"finish_reason":"stop","index":0}]})"},
        {"a finish reason after the content: what one pass fed is undone, and two passes see to it",
         {R"({"choices":[{"index":0,"delta":{"content":"<tool_use> name=\"a\" id=\"1\">{}</tool"}}]})",
          R"({"choices":[{"index":0,"delta":{"content":"_use> ok <"},"finish_reason":"stop"}]})"},
         R"({"choices":[{"delta":{"content":""},"index":0}]})"
         R"({"choices":[{"delta":{"content":" ok <","tool_calls":[)" + call + R"(]},"finish_reason":"tool_calls","index":0}]})"},
        {"an event that breaks off after its content is passed on as it came, and nothing of it is held",
         {R"({"choices":[{"index":0,"delta":{"content":"<tool_use> "}}],)", R"({"choices":[{"index":0,"delta":{"content":"x"}}]})"},
         R"({"choices":[{"index":0,"delta":{"content":"<tool_use> "}}],)" R"({"choices":[{"delta":{"content":"x"},"index":0}]})"},
        {"a second choice of the same index in one event, and repeated keys",
         {R"({"choices":[{"index":0,"delta":{"content":"<tool_use> name"}},{"index":0,"delta":{"content":"=\"a\" id=\"1\"></tool_use>"}}]})",
          R"({"choices":[{"index":0,"index":0,"delta":{"content":"a","content":"b"}}]})"},
         R"({"choices":[{"delta":{"content":""},"index":0},{"delta":{"content":"","tool_calls":[)" + call +
             R"(]},"index":0}]})" R"({"choices":[{"delta":{"content":"b"},"index":0}]})"},
        {"other shapes pass re-written", {R"({"choices":1, "a" : [ 2 ]})", R"([1])", "not json"},
         R"({"a":[2],"choices":1})" R"([1])" "not json"},
    };
    for (const auto& c : cases) {
        std::string stream, expected;
        for (const std::string& event : c.events) stream += "data: " + event + "\n\n";
        const std::string out = convert(stream, default_pattern());
        std::string payloads;
        // Stepping on by 6 passes the prefix just found, so the search cannot find it again. This
        // relies on no payload containing "data: " itself. The closing [DONE] is left out, so the
        // cases need not repeat it.
        for (std::size_t at = 0; (at = out.find("data: ", at)) != std::string::npos; at += 6) {
            const std::size_t end = out.find("\n\n", at);
            if (out.compare(at + 6, end - at - 6, "[DONE]") != 0) payloads += out.substr(at + 6, end - at - 6);
        }
        EXPECT_EQ(payloads, c.out) << c.name;
    }
}

// Without a bound, an open text that is never closed would hold back the rest of the answer. The
// test looks at both sides of the limit: a tag that is too long becomes text, and one that just
// fits is still a call.
TEST(AcrossEvents, ATagWithoutCloseTextWithinTheHoldLimitIsText) {
    const std::string open = "<tool_use> name=\"a\" id=\"1\">";
    // As long as the limit, so substr(n) leaves the limit minus n bytes, which lets the lengths
    // below follow the constant if it changes.
    const std::string filler(TagScanner::kHoldLimit, 'x');
    // The close text ends one byte past the limit: text; a later tag is still found.
    const std::string late = open + filler.substr(open.size() + 1) + "</tool_use>";
    // Starts with an open text that leads nowhere and ends with a proper tag, so the scanner has
    // to give up twice and still recognise what follows.
    const std::string text = "<tool_use> " + late + " " + open + "{}</tool_use>";
    std::vector<Delta> deltas;
    // The text is ASCII, so a cut at any 4096 bytes falls between characters, and substr shortens
    // the last piece by itself.
    for (std::size_t at = 0; at < text.size(); at += 4096) deltas.push_back(text_of(0, text.substr(at, 4096)));
    deltas.push_back(finish_of(0, "stop"));
    const auto choices = receive(convert(stream_of(deltas), default_pattern()));
    // Everything but the last tag comes through unchanged, the space before it included.
    EXPECT_EQ(choices.at(0).content, "<tool_use> " + late + " ");
    EXPECT_EQ(choices.at(0).calls.size(), 1u);

    // The open part is 27 bytes and the close text 11, so 27 + (limit - 38) + 11 is exactly the
    // limit, the longest tag tried here that must still convert.
    const std::string in_time = open + filler.substr(open.size() + 11) + "</tool_use>";
    const auto found = receive(convert(stream_of({text_of(0, in_time), finish_of(0, "stop")}), default_pattern()));
    EXPECT_EQ(found.at(0).content, "");
    EXPECT_EQ(found.at(0).calls.size(), 1u);
}

}  // namespace
}  // namespace morvel::adapters::inline_xml_tools
