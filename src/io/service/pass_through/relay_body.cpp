#include "service/pass_through/relay_body.hpp"

#include <stdexcept>
#include <utility>

namespace morvel::service {
namespace {

namespace asio = boost::asio;

class RelayBody final : public http::BodyStream {
public:
    explicit RelayBody(std::unique_ptr<upstream::Body> upstream) : upstream_(std::move(upstream)) {}

    asio::awaitable<http::Piece> next() override {
        if (!upstream_) co_return http::Piece{.end = true};
        co_return hand_on(co_await upstream_->next());
    }

    std::optional<http::Piece> take_ready() override {
        if (!upstream_) return http::Piece{.end = true};
        std::optional<upstream::ChunkResult> chunk = upstream_->take_ready();
        if (!chunk) return std::nullopt;
        return hand_on(std::move(*chunk));
    }

private:
    // The chunk as the next piece; the end or a failure drops the upstream.
    http::Piece hand_on(upstream::ChunkResult chunk) {
        if (chunk && !chunk->end) return http::Piece{std::move(chunk->bytes)};
        upstream_.reset();
        if (!chunk) throw std::runtime_error(chunk.error());  // contract: a failed stream ends broken
        return http::Piece{.end = true};
    }

    std::unique_ptr<upstream::Body> upstream_;  // null once the upstream has ended
};

}  // namespace

std::unique_ptr<http::BodyStream> relay_stream(std::unique_ptr<upstream::Body> upstream) {
    return std::make_unique<RelayBody>(std::move(upstream));
}

}  // namespace morvel::service
