/*
 * Ends the process without running static destructors or atexit handlers, so buffered standard
 * output is flushed by hand first.
 */
#include "log/fatal.hpp"

#include <cstdio>
#include <cstdlib>


namespace morvel::log {

void fatal(std::string_view message, std::string_view error) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(error.size()), error.data());
    std::fflush(stdout);
    std::_Exit(101);
}

}  // namespace morvel::log
