#include "upstream/upstream_log.hpp"

#include <memory>

#include <spdlog/spdlog.h>

namespace morvel::upstream {

spdlog::logger& upstream_log() {
    static const std::shared_ptr<spdlog::logger> logger = [] {
        constexpr auto name = "morvel_proxy::upstream";
        if (auto existing = spdlog::get(name)) return existing;
        // Writes where the service's logger writes; the registry applies the configured level.
        const auto& sinks = spdlog::default_logger()->sinks();
        auto created = std::make_shared<spdlog::logger>(name, sinks.begin(), sinks.end());
        spdlog::initialize_logger(created);
        return created;
    }();
    return *logger;
}

}  // namespace morvel::upstream
