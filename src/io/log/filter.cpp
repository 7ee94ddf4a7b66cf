/*
 * Turns a comma-separated filter text into directives, then answers for each target which level
 * they give. Parsing is all or nothing: the first bad item discards the whole text, and
 * filter_from_env then falls back to an empty Filter. That needs no special case, because
 * level_for ends at info when no directive matches.
 */
#include "log/filter.hpp"

#include <array>
#include <utility>

#include "text/ascii.hpp"
#include "text/utf8.hpp"

namespace morvel::log {
namespace {

std::optional<spdlog::level::level_enum> parse_level(std::string_view name) {
    using namespace spdlog::level;
    static constexpr std::array<std::pair<std::string_view, level_enum>, 9> names{{
        {"trace", trace}, {"debug", debug}, {"info", info}, {"warn", warn}, {"warning", warn},
        {"error", err}, {"err", err}, {"critical", critical}, {"off", off},
    }};
    // The comparison is exact, so "INFO" is not found and makes its whole filter invalid.
    for (const auto& [text, level] : names) {
        if (text == name) return level;
    }
    return std::nullopt;
}

}  // namespace

std::optional<Filter> parse_filter(std::string_view text) {
    Filter filter;
    if (text::trim_blanks_and_line_ends(text).empty()) return filter;
    while (true) {
        // Without a further comma this is npos, and substr then takes the rest as the last item. A
        // trailing comma is an error: "info," leaves an empty second item, whose level does not
        // parse.
        const auto comma = text.find(',');
        const std::string_view item = text.substr(0, comma);
        const auto equals = item.find('=');
        Directive directive{.target = {}, .level = spdlog::level::info};
        std::string_view level = text::trim_blanks_and_line_ends(item);
        if (equals != std::string_view::npos) {
            const std::string_view target = text::trim_blanks_and_line_ends(item.substr(0, equals));
            if (target.empty()) return std::nullopt;
            directive.target = target;
            level = text::trim_blanks_and_line_ends(item.substr(equals + 1));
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
    // With "morvel_proxy=warn,morvel_proxy::trace=debug", the target "morvel_proxy::trace" matches
    // both and gets debug from the longer name. The >= lets the later of two equal names win.
    for (const Directive& directive : filter.directives) {
        if (directive.target.empty()) {
            global = directive.level;
        } else if (target.starts_with(directive.target) &&
                   (best == nullptr || directive.target.size() >= best->target.size())) {
            best = &directive;
        }
    }
    if (best != nullptr) return best->level;
    return global.value_or(spdlog::level::info);
}

}  // namespace morvel::log
