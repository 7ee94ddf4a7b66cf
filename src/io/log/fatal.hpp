// The fatal start-up stop: "{message}: {error}" on standard error, exit status 101.
#pragma once

#include <string_view>

namespace morvel::log {

[[noreturn]] void fatal(std::string_view message, std::string_view error);

}  // namespace morvel::log
