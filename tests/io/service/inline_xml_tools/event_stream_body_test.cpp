/*
 * Checks that a converted event stream hands out its pieces without a wait where the upstream
 * allows it, and how it ends after a clean or failed upstream. A scripted upstream plays a queue
 * of chunks, each marked as at hand or not. read() wraps it in an EventStreamBody with a
 * converter, drains it on a local io_context and returns a list of the pieces, waits and failures
 * in the order they came. The tests compare that list with the expected one.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "adapters/inline_xml_tools/extract.hpp"
#include "service/inline_xml_tools/event_stream_body.hpp"
#include "system/stamps.hpp"

namespace morvel::service {
namespace {

namespace asio = boost::asio;
using adapters::inline_xml_tools::EventStreamConverter;
using adapters::inline_xml_tools::ToolCallPattern;

// An upstream body of given items; those marked at hand are taken without a wait, the others only
// by `next`. A waited-for item is at hand for nothing after it until it has been taken.
class ScriptedUpstream final : public upstream::Body {
public:
    struct Item {
        upstream::ChunkResult chunk;
        bool at_hand;
    };
    explicit ScriptedUpstream(std::deque<Item> items) : items_(std::move(items)) {}

    // Takes the front item whatever its mark and completes without suspending, so a wait is
    // recorded by read() but costs no time.
    asio::awaitable<upstream::ChunkResult> next() override { co_return take(); }
    std::optional<upstream::ChunkResult> take_ready() override {
        // An empty queue is not at hand either: the end that take() makes up for it is reached
        // only through next().
        if (items_.empty() || !items_.front().at_hand) return std::nullopt;
        return take();
    }

private:
    upstream::ChunkResult take() {
        // A script that runs out reads as a clean end, so read() terminates even when the items
        // hold no end chunk.
        if (items_.empty()) return upstream::Chunk{.end = true};
        // Moved out before pop_front destroys the element.
        upstream::ChunkResult chunk = std::move(items_.front().chunk);
        items_.pop_front();
        return chunk;
    }

    std::deque<Item> items_;
};

// The pieces of the body, each taken at hand when it is, else waited for; "<wait>" marks each wait
// and "<failed: what>" the failure that ends the body.
std::vector<std::string> read(std::deque<ScriptedUpstream::Item> items,
                              std::size_t buffer_limit = EventStreamConverter::kDefaultBufferLimit) {
    // Built once and shared by the converters of all calls; it is const, so no call can change it
    // for the next.
    static const auto pattern = std::make_shared<const ToolCallPattern>(config::ToolFormatProfile{});
    EventStreamBody body(std::make_unique<ScriptedUpstream>(std::move(items)),
                         EventStreamConverter(pattern, "m", system::system_stamps(),
                                              adapters::inline_xml_tools::StreamedToolCalls::PerEvent, buffer_limit));
    std::vector<std::string> pieces;
    asio::io_context io;
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        // The catch has to be inside the coroutine: asio::detached discards an exception that
        // leaves it, and the failure would be missing from the pieces.
        try {
            for (;;) {
                // Asked before next() each time, so "<wait>" is recorded exactly when the body had
                // nothing to give at once.
                std::optional<http::Piece> piece = body.take_ready();
                if (!piece) {
                    pieces.push_back("<wait>");
                    piece = co_await body.next();
                }
                // The end piece is not recorded, so "[DONE]" shows up in the result only if it
                // came as a piece of its own before the end.
                if (piece->end) co_return;
                pieces.push_back(std::move(piece->bytes));
            }
        } catch (const std::exception& failure) {
            pieces.push_back(std::string("<failed: ") + failure.what() + ">");
        }
    }, asio::detached);
    // Returns once the coroutine has finished, so the locals it refers to outlive it.
    io.run();
    return pieces;
}

upstream::ChunkResult bytes(std::string text) { return upstream::Chunk{std::move(text)}; }
const upstream::ChunkResult kEnd = upstream::Chunk{.end = true};

// Also serves as the expected output: an event with plain content comes out of the converter byte
// for byte.
const std::string kHi = "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n";
// No script below contains this event, so where it is expected the body has added it at the clean
// end.
const std::string kDone = "data: [DONE]\n\n";

TEST(EventStreamBody, PiecesAreAtHandExactlyWhenTheUpstreamHasThem) {
    using Item = ScriptedUpstream::Item;
    // In the split case the first 9 bytes, up to `data: {"c`, are at hand but hold no whole event.
    // The body therefore reports nothing ready, and the event comes out only after the wait for
    // the rest.
    const struct {
        const char* name;
        std::deque<Item> items;
        std::vector<std::string> pieces;
    } cases[] = {
        {"nothing at hand", {{bytes(kHi), false}, {kEnd, false}}, {"<wait>", kHi, "<wait>", kDone}},
        {"events and the end at hand", {{bytes(kHi + kHi), true}, {bytes(kHi), true}, {kEnd, true}}, {kHi, kHi, kHi, kDone}},
        {"an event split over a waited-for chunk",
         {{bytes(kHi.substr(0, 9)), true}, {bytes(kHi.substr(9)), false}, {kEnd, true}}, {"<wait>", kHi, kDone}},
        {"at hand after a wait", {{bytes(kHi), false}, {bytes(kHi), true}, {kEnd, false}}, {"<wait>", kHi, kHi, "<wait>", kDone}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.items), c.pieces) << c.name;
    }
}

// A failed upstream fails the body after the events converted before it: no left-over chunk, no
// "[DONE]", and nothing of the event it cut off. A clean end still converts the left-over text.
TEST(EventStreamBody, FailedUpstreamFailsTheBodyAfterTheEventsBeforeIt) {
    using Item = ScriptedUpstream::Item;
    // Has neither the closing brackets nor the blank line that ends an event, so it stays in the
    // buffer until the failure drops it.
    const std::string cut = "data: {\"choices\":[{\"delta\":{\"content\":\"cut";
    // The bound applies to text without an event end, not to whole events: kHi is 48 bytes long
    // and passes a limit of 32, while the 40 bytes of 'x' behind it fail. Over several chunks the
    // first 20 bytes fit, the next 20 make 40, and the kHi after them is not reached.
    const struct {
        const char* name;
        std::deque<Item> items;
        std::size_t limit;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a failure at hand", {{bytes(kHi), true}, {std::unexpected("broken"), true}}, 1024, {kHi, "<failed: broken>"}},
        {"a failure waited for, a cut event buffered",
         {{bytes(kHi + cut), true}, {std::unexpected("broken"), false}}, 1024, {kHi, "<wait>", "<failed: broken>"}},
        {"events in the chunk that outgrows the bound", {{bytes(kHi + kHi + std::string(40, 'x')), true}}, 32,
         {kHi, kHi, "<failed: upstream event longer than 32 bytes>"}},
        {"an event that outgrows the bound over several chunks",
         {{bytes(std::string(20, 'x')), true}, {bytes(std::string(20, 'x')), false}, {bytes(kHi), true}}, 32,
         {"<wait>", "<failed: upstream event longer than 32 bytes>"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.items, c.limit), c.pieces) << c.name;
    }
    const std::vector<std::string> clean = read({{bytes(kHi + "plain words"), true}, {kEnd, true}});
    ASSERT_EQ(clean.size(), 3u);
    EXPECT_EQ(clean[0], kHi);
    // Only a fixed part of the left-over chunk is compared, because the converter works with the
    // real system stamps.
    EXPECT_NE(clean[1].find(R"("content":"plain words"},"finish_reason":"stop")"), std::string::npos) << clean[1];
    EXPECT_EQ(clean[2], kDone);
}

}  // namespace
}  // namespace morvel::service
