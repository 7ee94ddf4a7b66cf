#include "upstream/client.hpp"

namespace morvel::upstream {

asio::awaitable<std::expected<std::string, std::string>> Body::read_all() {
    std::string all;
    for (;;) {
        auto chunk = co_await next();
        if (!chunk) co_return std::unexpected(std::move(chunk.error()));
        if (!*chunk) co_return all;
        all += **chunk;
    }
}

}  // namespace morvel::upstream
