/*
 * Keeps idle connections and hands them out by origin. The search runs from the newest end, while
 * a full pool drops from the oldest.
 */
#include "upstream/plain/connection.hpp"

#include <iterator>
#include <utility>

namespace morvel::upstream {

PlainConnection::PlainConnection(std::string origin, asio::ip::tcp::socket socket)
    : origin(std::move(origin)), socket(std::move(socket)) {
    buffer.reserve(read_buffer_size);
}

std::unique_ptr<PlainConnection> ConnectionPool::take(std::string_view origin) {
    for (auto idle = idle_.rbegin(); idle != idle_.rend(); ++idle) {
        if ((*idle)->origin != origin) continue;
        std::unique_ptr<PlainConnection> connection = std::move(*idle);
        // base() of a reverse iterator refers to the element after its own, hence the step by one
        // first.
        idle_.erase(std::next(idle).base());
        return connection;
    }
    return nullptr;
}

void ConnectionPool::give(std::unique_ptr<PlainConnection> connection) {
    if (idle_.size() >= bound_) idle_.pop_front();
    idle_.push_back(std::move(connection));
}

}  // namespace morvel::upstream
