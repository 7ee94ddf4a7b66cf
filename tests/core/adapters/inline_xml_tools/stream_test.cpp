/*
 * Feeds chunks of bytes to an EventStreamConverter and compares the server-sent events that it
 * appends to out. feed converts the events that are complete and keeps the unfinished rest; finish
 * releases text still held as chunks of its own and then adds the closing [DONE] event. Chunk
 * borders carry no meaning, so an event may arrive in pieces of any size. Fixed or counted stamps
 * make the ids and times of the converter's own chunks comparable.
 */
#include <gtest/gtest.h>

#include "adapters/inline_xml_tools/stream.hpp"

#include "fixed_stamps.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

std::shared_ptr<const ToolCallPattern> default_pattern() {
    static const auto pattern = std::make_shared<const ToolCallPattern>(config::ToolFormatProfile{});
    return pattern;
}

std::string run(const std::vector<std::string>& chunks) {
    EventStreamConverter converter(default_pattern(), "m", fixed_stamps());
    std::string out;
    for (const std::string& chunk : chunks) converter.feed(chunk, out);
    converter.finish(out);
    return out;
}

// The delta argument continues an open JSON object, so it has to start with a comma. These chunks
// keep the key order written here, unlike converted events, whose keys come out sorted.
std::string left_over_chunk(const std::string& delta, const char* finish_reason) {
    return R"(data: {"id":"chatcmpl-uuid","object":"chat.completion.chunk","created":1700000000,"model":"m","choices":[{"index":0,"delta":{"role":"assistant")" +
           delta + R"(},"finish_reason":")" + finish_reason + "\"}]}\n\n";
}

const std::string kDone = "data: [DONE]\n\n";
const std::string kTagDelta =
    R"(data: {"choices":[{"delta":{"content":"<tool_use> name=\"get_time\" id=\"c1\">{}</tool_use>"},"finish_reason":"stop"}]})"
    "\n\n";
// The removed tag leaves an empty content string and not a missing key. The finish_reason stays
// "stop" as it was received, while left-over text with a call ends with "tool_calls".
const std::string kTagDeltaOut =
    R"(data: {"choices":[{"delta":{"content":"","tool_calls":[{"function":{"arguments":"{}","name":"get_time"},"id":"c1","index":0,"type":"function"}]},"finish_reason":"stop"}]})"
    "\n\n";

TEST(EventStreamConverter, EventsAreConvertedOneByOne) {
    // An event ends at two adjacent line feeds. CR LF CR LF never has two in a row, so such a
    // stream is held to the end and comes out as left-over text. A data line needs the space
    // behind its colon; without it the event vanishes.
    const struct {
        const char* name;
        std::vector<std::string> chunks;
        std::string out;
    } cases[] = {
        {"keys sorted", {"data: {\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hi\"}}],\"id\":\"x\"}\n\n"},
         "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"},\"index\":0}],\"id\":\"x\"}\n\n" + kDone},
        {"white space of a delta kept", {"data: {\"choices\":[{\"delta\":{\"content\":\" world\"}}]}\n\n"},
         "data: {\"choices\":[{\"delta\":{\"content\":\" world\"}}]}\n\n" + kDone},
        {"a whole tag becomes a call", {kTagDelta}, kTagDeltaOut + kDone},
        {"every delta counts its calls from 0", {kTagDelta + kTagDelta}, kTagDeltaOut + kTagDeltaOut + kDone},
        {"a tag split over two deltas stays content",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"<tool_use> name=\\\"a\\\"\"}}]}\n\n"
          "data: {\"choices\":[{\"delta\":{\"content\":\" id=\\\"1\\\">{}</tool_use>\"}}]}\n\n"},
         "data: {\"choices\":[{\"delta\":{\"content\":\"<tool_use> name=\\\"a\\\"\"}}]}\n\n"
         "data: {\"choices\":[{\"delta\":{\"content\":\" id=\\\"1\\\">{}</tool_use>\"}}]}\n\n" + kDone},
        {"the upstream's [DONE] and our own", {"data: [DONE]\n\n"}, kDone + kDone},
        {"comment, then an event in the same chunk", {": keep-alive\n\ndata: hi\n\n"}, "data: hi\n\n" + kDone},
        {"data: without a space", {"data:{\"a\":1}\n\n"}, kDone},
        {"event line, CR before LF", {"event: message\r\ndata:  hello \r\n\n"}, "data: hello\n\n" + kDone},
        {"only the first data line", {"data: a\ndata: b\n\n"}, "data: a\n\n" + kDone},
        {"non-JSON data unchanged, invalid UTF-8 replaced", {"data: a\xFF{\n\n"}, "data: a\xEF\xBF\xBD{\n\n" + kDone},
        {"JSON of another shape re-written", {"data: {\"choices\":{\"delta\":1}, \"b\": [ 1 ]}\n\n"},
         "data: {\"b\":[1],\"choices\":{\"delta\":1}}\n\n" + kDone},
        {"a 4-byte character split across chunks",
         {"data: {\"choices\":[{\"delta\":{\"content\":\"\xF0\x9F", "\x98\x80\"}}]}\n\n"},
         "data: {\"choices\":[{\"delta\":{\"content\":\"\xF0\x9F\x98\x80\"}}]}\n\n" + kDone},
        {"plain JSON body under streaming", {"{\"choices\":[{\"message\":", "{\"content\":\"hi\"}}]}"},
         left_over_chunk(R"(,"content":"{\"choices\":[{\"message\":{\"content\":\"hi\"}}]}")", "stop") + kDone},
        {"CRLF CRLF is no separator", {"data: a\r\n\r\ndata: b\r\n\r\n"},
         left_over_chunk(R"(,"content":"data: a\r\n\r\ndata: b")", "stop") + kDone},
        {"left-over text with a tag", {"data: x\n\n <tool_use> name=\"a\" id=\"1\"> {} </tool_use> rest"},
         "data: x\n\n" +
             left_over_chunk(R"(,"content":"rest","tool_calls":[{"index":0,"id":"1","type":"function","function":{"name":"a","arguments":"{}"}}])",
                             "tool_calls") + kDone},
        {"left-over tag only", {"<tool_use> name=\"a\" id=\"1\"></tool_use>"},
         left_over_chunk(R"(,"tool_calls":[{"index":0,"id":"1","type":"function","function":{"name":"a","arguments":"{}"}}])",
                         "tool_calls") + kDone},
        {"white-space left-over", {"data: x\n\n \n"}, "data: x\n\n" + kDone},
        {"nothing at all", {}, kDone},
    };
    for (const auto& c : cases) EXPECT_EQ(run(c.chunks), c.out) << c.name;
}

TEST(EventStreamConverter, AnySplitOfTheStreamGivesTheSameEvents) {
    const std::string stream = ": comment\n\n" + kTagDelta + "data: [DONE]\n\n" +
                               "data: {\"choices\":[{\"delta\":{\"content\":\"\xF0\x9F\x98\x80 \xC3\xA9\"}}]}\n\n" +
                               "data:{}\n\nevent: x\ndata: y\r\n\ndata: not json\n\n\n\n" +
                               "data: tail <tool_use> name=\"a\" id=\"1\">{}</tool_use>";
    const std::string whole = run({stream});
    // Makes sure that the reference run holds a call, as otherwise the splits could agree on a
    // result without one.
    ASSERT_NE(whole.find("\"tool_calls\""), std::string::npos);
    // The end is included, so the first and the second chunk are each empty once.
    for (std::size_t at = 0; at <= stream.size(); ++at) {
        ASSERT_EQ(run({stream.substr(0, at), stream.substr(at)}), whole) << "split at " << at;
    }
    // One byte per chunk cuts through all separators, tags and multi-byte characters in a single
    // run.
    std::vector<std::string> bytes;
    for (const char c : stream) bytes.emplace_back(1, c);
    EXPECT_EQ(run(bytes), whole);
}

TEST(EventStreamConverter, BufferBound) {
    EventStreamConverter converter(default_pattern(), "m", fixed_stamps(), StreamedToolCalls::PerEvent, 16);
    std::string out;
    // These 18 bytes exceed the bound of 16, but both events are complete and leave nothing held.
    // The bound is on waiting text, not on the amount fed.
    converter.feed("data: 1\n\ndata: 2\n\n", out);
    EXPECT_FALSE(converter.at_limit());
    // Exactly 16 bytes, 6 for the prefix and 10 digits, are still within the bound; the next byte
    // goes over it.
    converter.feed("data: 0123456789", out);
    EXPECT_FALSE(converter.at_limit());
    converter.feed("a", out);
    EXPECT_TRUE(converter.at_limit());
    // Going over the bound drops nothing here: finish still gives out the 17 held bytes.
    converter.finish(out);
    EXPECT_EQ(out, "data: 1\n\ndata: 2\n\n" + left_over_chunk(R"(,"content":"data: 0123456789a")", "stop") + kDone);
}

TEST(EventStreamConverter, EventsWithoutDataAreSkippedAndAnOpenEventWaits) {
    EventStreamConverter converter(default_pattern(), "m", fixed_stamps());
    std::string out;
    converter.feed(": c\n\nevent: e\ndata:  hi \ndata: second\n\nrest", out);
    EXPECT_EQ(out, "data: hi\n\n");
    // The held "rest" joins this chunk and becomes the line "rest: only a comment", an event
    // without data that gives no output. Then "partial" is held in turn.
    converter.feed(": only a comment\n\npartial", out);
    EXPECT_EQ(out, "data: hi\n\n");
    converter.feed("\n\n", out);
    EXPECT_EQ(out, "data: hi\n\n");
    converter.feed("data: x\n\n", out);
    EXPECT_EQ(out, "data: hi\n\ndata: x\n\n");
}

TEST(EventStreamConverter, EachChunkOfItsOwnGetsItsOwnIdAndACurrentTime) {
    EventStreamConverter converter(default_pattern(), "m", counting_stamps(), StreamedToolCalls::AcrossEvents);
    std::string out;
    // Both contents end with a beginning of the open text, which is held back in this mode because
    // a later event could complete it.
    converter.feed(R"(data: {"choices":[{"index":0,"delta":{"content":"a<tool"}},{"index":1,"delta":{"content":"<"}}]})"
                   "\n\n",
                   out);
    out.clear();
    // Each choice with held text gets a chunk and a stamp of its own. The numbers start at 1, so
    // the feed before has used no stamp.
    converter.finish(out);
    EXPECT_EQ(out,
              R"(data: {"id":"chatcmpl-uuid-1","object":"chat.completion.chunk","created":1,"model":"m","choices":[{"index":0,"delta":{"role":"assistant","content":"<tool"},"finish_reason":"stop"}]})"
              "\n\n"
              R"(data: {"id":"chatcmpl-uuid-2","object":"chat.completion.chunk","created":2,"model":"m","choices":[{"index":1,"delta":{"role":"assistant","content":"<"},"finish_reason":"stop"}]})"
              "\n\n" + kDone);
}

}  // namespace
}  // namespace morvel::adapters::inline_xml_tools
