// The logger of the upstream client, for debug lines on why an exchange failed. It never carries
// a key or an Authorization value.
#pragma once

#include <spdlog/logger.h>

namespace morvel::upstream {

spdlog::logger& upstream_log();

}  // namespace morvel::upstream
