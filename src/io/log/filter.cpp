/*
 * Turns a comma-separated text into a list of level directives, then answers which level that list
 * gives one target name. Parsing is all or nothing: one bad item discards the whole text, and the
 * environment path then falls back to an empty list. An empty list needs no special case, because
 * the lookup itself ends at info.
 */
#include "log/filter.hpp"

#include <array>
#include <utility>

#include "text/utf8.hpp"

namespace morvel::log {
namespace {

std::string_view trim_blanks(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::optional<spdlog::level::level_enum> parse_level(std::string_view name) {
    using namespace spdlog::level;
    // The match is exact and case-sensitive, so "Info" is not a level.
    static constexpr std::array<std::pair<std::string_view, level_enum>, 9> names{{
        {"trace", trace}, {"debug", debug}, {"info", info}, {"warn", warn}, {"warning", warn},
        {"error", err}, {"err", err}, {"critical", critical}, {"off", off},
    }};
    for (const auto& [text, level] : names) {
        if (text == name) return level;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Filter> parse_filter(std::string_view text) {
    Filter filter;
    if (trim_blanks(text).empty()) return filter;
    // One item per round. "a=debug," leaves an empty second item, whose level does not parse, so
    // the trailing comma rejects the whole text.
    while (true) {
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto equals = item.find('=');
        Directive directive{.target = {}, .level = spdlog::level::info};
        std::string_view level = trim_blanks(item);
        if (equals != std::string_view::npos) {
            const std::string_view target = trim_blanks(item.substr(0, equals));
            if (target.empty()) return std::nullopt;
            directive.target = target;
            level = trim_blanks(item.substr(equals + 1));
        }
        const auto parsed = parse_level(level);
        if (!parsed) return std::nullopt;
        directive.level = *parsed;
        filter.directives.push_back(std::move(directive));
        if (comma == std::string_view::npos) return filter;
        text.remove_prefix(comma + 1);
    }
}

Filter filter_from_env(const char* value) {
    if (value != nullptr && text::is_valid_utf8(value)) {
        if (auto filter = parse_filter(value)) return *std::move(filter);
    }
    return Filter{};
}

spdlog::level::level_enum level_for(const Filter& filter, std::string_view target) {
    std::optional<spdlog::level::level_enum> global;
    const Directive* best = nullptr;
    // With "app=warn,app::db=debug", the target "app::db::pool" gets debug and "app::web" gets
    // warn. Of two directives with the same name the later one wins, because the size test accepts
    // equality.
    for (const Directive& directive : filter.directives) {
        if (directive.target.empty()) {
            global = directive.level;
        } else if (target.starts_with(directive.target) &&
                   (best == nullptr || directive.target.size() >= best->target.size())) {
            best = &directive;
        }
    }
    // A matching name beats a directive without a target, whichever came first in the text.
    if (best != nullptr) return best->level;
    return global.value_or(spdlog::level::info);
}

}  // namespace morvel::log
