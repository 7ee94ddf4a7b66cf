#include "upstream/client.hpp"

#include <utility>

namespace morvel::upstream {

asio::awaitable<std::expected<std::string, std::string>> Body::read_all() {
    if (std::optional<std::string> whole = take_whole()) co_return std::move(*whole);
    std::string all;
    for (;;) {
        auto chunk = co_await next();
        if (!chunk) co_return std::unexpected(std::move(chunk.error()));
        if (chunk->end) co_return all;
        if (all.empty()) {
            all = std::move(chunk->bytes);  // most answers come in one chunk
        } else {
            all += chunk->bytes;
        }
    }
}

}  // namespace morvel::upstream
