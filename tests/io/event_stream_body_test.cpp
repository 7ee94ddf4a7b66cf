/*
 * Runs scripted upstream chunks through an EventStreamBody and compares the pieces it gives with a
 * list for each case. A script is a queue of chunks, and `read` drains the body in a coroutine: it
 * asks `take_ready` first and awaits `next` only when that has nothing. Each such turn leaves a
 * "<wait>" in the result, so one list shows both what the body gives and when it could give it
 * without waiting.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "adapters/inline_xml_tools/extract.hpp"
#include "service/event_stream_body.hpp"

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

    // Ignores the at-hand mark and never suspends, so a waited-for chunk arrives as soon as it is
    // asked for and no timer is needed.
    asio::awaitable<upstream::ChunkResult> next() override { co_return take(); }
    std::optional<upstream::ChunkResult> take_ready() override {
        // An empty result here means only that nothing is at hand; the end of the upstream, when
        // at hand, is a filled result that holds an empty chunk. Only the front item is looked at,
        // so a waited-for item holds back those behind it.
        if (items_.empty() || !items_.front().at_hand) return std::nullopt;
        return take();
    }

private:
    upstream::ChunkResult take() {
        // A script that has run out reads as ended, however often it is asked.
        if (items_.empty()) return std::nullopt;
        upstream::ChunkResult chunk = std::move(items_.front().chunk);
        items_.pop_front();
        return chunk;
    }

    std::deque<Item> items_;
};

// The pieces of the body, each taken at hand when it is, else waited for; "<wait>" marks each wait.
std::vector<std::string> read(std::deque<ScriptedUpstream::Item> items) {
    static const auto pattern = std::make_shared<const ToolCallPattern>(config::ToolFormatProfile{});
    EventStreamBody body(std::make_unique<ScriptedUpstream>(std::move(items)), EventStreamConverter(pattern, "m"));
    std::vector<std::string> pieces;
    asio::io_context io;
    // The lambda refers to the locals of `read`; they outlive it because `io.run()` returns only
    // once the coroutine has ended.
    asio::co_spawn(io, [&]() -> asio::awaitable<void> {
        for (;;) {
            std::optional<http::Piece> piece = body.take_ready();
            if (!piece) {
                pieces.push_back("<wait>");
                piece = co_await body.next();
            }
            // Two levels of emptiness: the outer one was settled by the wait above, the inner one
            // is the end of the body.
            if (!*piece) co_return;
            pieces.push_back(std::move(**piece));
        }
    }, asio::detached);
    io.run();
    return pieces;
}

const std::string kHi = "data: {\"choices\":[{\"delta\":{\"content\":\"Hi\"}}]}\n\n";
const std::string kDone = "data: [DONE]\n\n";

TEST(EventStreamBody, PiecesAreAtHandExactlyWhenTheUpstreamHasThem) {
    using Item = ScriptedUpstream::Item;
    // In the split case the first 9 characters, `data: {"c`, are at hand but make no whole event,
    // so a wait is marked before the rest completes it. Two events in one chunk come out as two
    // pieces. The end of the upstream and a failure both turn into the closing `[DONE]` event.
    const struct {
        const char* name;
        std::deque<Item> items;
        std::vector<std::string> pieces;
    } cases[] = {
        {"nothing at hand", {{kHi, false}, {std::nullopt, false}}, {"<wait>", kHi, "<wait>", kDone}},
        {"events and the end at hand", {{kHi + kHi, true}, {kHi, true}, {std::nullopt, true}}, {kHi, kHi, kHi, kDone}},
        {"an event split over a waited-for chunk",
         {{kHi.substr(0, 9), true}, {kHi.substr(9), false}, {std::nullopt, true}}, {"<wait>", kHi, kDone}},
        {"at hand after a wait", {{kHi, false}, {kHi, true}, {std::nullopt, false}}, {"<wait>", kHi, kHi, "<wait>", kDone}},
        {"a failure at hand ends the stream", {{kHi, true}, {std::unexpected("broken"), true}}, {kHi, kDone}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(read(c.items), c.pieces) << c.name;
    }
}

}  // namespace
}  // namespace morvel::service
