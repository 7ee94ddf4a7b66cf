// The log output: one line per event on standard output in the single-line format
// "{RFC 3339 UTC time}  INFO {spans}: {target}: {message} {name=value...}", with ANSI colour when
// the colour switch is on. Targets are spdlog loggers; the filter sets each target's level.
#pragma once

#include <expected>
#include <initializer_list>
#include <string>
#include <string_view>

#include <spdlog/logger.h>

#include "log/filter.hpp"

namespace morvel::log {

// The service's own events.
inline constexpr std::string_view kService = "morvel_proxy";
// The request-trace layer.
inline constexpr std::string_view kTrace = "morvel_proxy::trace";
// The server framework: accept loop and connections.
inline constexpr std::string_view kServer = "morvel_proxy::http";
// The upstream client.
inline constexpr std::string_view kUpstream = "morvel_proxy::upstream";
inline constexpr std::string_view kTargets[] = {kService, kTrace, kServer, kUpstream};

// Colour exactly when NO_COLOR is absent (an empty value counts as present) and standard error
// is a terminal.
bool colour_wanted(const char* no_color, bool stderr_is_terminal);

// Creates the targets above, and the default logger, on one standard-output sink with their
// levels from `filter`.
std::expected<void, std::string> install(const Filter& filter, bool colour);

// The logger of `target`; a logger that drops everything until install() has run.
spdlog::logger& logger(std::string_view target);

struct Field {
    std::string_view name;
    std::string value;
};

// Writes one event; `spans` is the enclosing spans already written as "name{fields}:...", or empty.
void event(spdlog::logger& target, spdlog::level::level_enum level, std::string_view spans,
           std::string_view message, std::initializer_list<Field> fields = {});

// A span as it appears on the lines of its events: "name{a=1 b=2}".
std::string span(std::string_view name, std::initializer_list<Field> fields);

}  // namespace morvel::log
