// The log filter: directives in spdlog's grammar ("level" or "target=level", comma-separated),
// validated as a whole, and the level they give each target. A target directive applies to every
// target that starts with its name, so "morvel_proxy=debug" covers "morvel_proxy::trace" too.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <spdlog/common.h>

namespace morvel::log {

struct Directive {
    std::string target;  // empty: every target
    spdlog::level::level_enum level;
};

struct Filter {
    std::vector<Directive> directives;
};

// The directives of `text`, or nothing when any of them is invalid (an empty name or level, an
// unknown level). An empty text holds no directive.
std::optional<Filter> parse_filter(std::string_view text);

// The filter of the variable's value: its directives when the value is valid UTF-8 and every
// directive parses, else the single directive "info".
Filter filter_from_env(const char* value);

// The level for `target`: the longest matching target directive, else the last directive without
// a target, else info.
spdlog::level::level_enum level_for(const Filter& filter, std::string_view target);

}  // namespace morvel::log
