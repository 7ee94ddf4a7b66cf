/*
 * Checks how a filter text becomes a log level per target, and when log output is coloured.
 * parse_filter reports a bad text as no value, while filter_from_env turns the same text into a
 * usable filter at info level; level_for then looks a target up in either result.
 */
#include <gtest/gtest.h>

#include "log/filter.hpp"
#include "log/output.hpp"

namespace morvel::log {
namespace {

using spdlog::level::level_enum;

TEST(LogFilter, WholeVariableIgnoredWhenAnyDirectiveIsInvalid) {
    const char* invalid[] = {"debug,nonsense=", "=debug", "verbose", "debug,", "morvel_proxy=loud", "INFO", "info=x=y"};
    for (const char* text : invalid) {
        // One bad directive spoils the good ones beside it: "debug,nonsense=" yields info for each
        // target below, not the debug its first half asks for.
        EXPECT_FALSE(parse_filter(text)) << text;
        const Filter filter = filter_from_env(text);
        EXPECT_EQ(level_for(filter, "morvel_proxy"), spdlog::level::info) << text;
        EXPECT_EQ(level_for(filter, "morvel_proxy::trace"), spdlog::level::info) << text;
    }
    // A byte that is no valid UTF-8 and an unset variable (null) both end at info as well.
    EXPECT_EQ(level_for(filter_from_env("\xff"), "x"), spdlog::level::info);
    EXPECT_EQ(level_for(filter_from_env(nullptr), "x"), spdlog::level::info);
}

TEST(LogFilter, LevelsPerTargetPrefix) {
    // The longer matching target wins over a shorter one and over the bare level: with
    // "error,morvel_proxy::trace=debug" the trace target gets debug and its parent err. A target
    // that no directive covers gets info, and spaces around names and levels are dropped.
    const struct { const char* text; std::string_view target; level_enum level; } cases[] = {
        {"debug", "morvel_proxy::trace", spdlog::level::debug},
        {"warn", "morvel_proxy", spdlog::level::warn},
        {"err", "morvel_proxy", spdlog::level::err},
        {"error", "morvel_proxy", spdlog::level::err},
        {"off", "morvel_proxy", spdlog::level::off},
        {"morvel_proxy=trace", "morvel_proxy::http", spdlog::level::trace},
        {"morvel_proxy=trace", "other", spdlog::level::info},
        {"error,morvel_proxy::trace=debug", "morvel_proxy::trace", spdlog::level::debug},
        {"error,morvel_proxy::trace=debug", "morvel_proxy", spdlog::level::err},
        {"morvel_proxy=debug,morvel_proxy::trace=warn", "morvel_proxy::trace", spdlog::level::warn},
        {" morvel_proxy = debug , critical", "morvel_proxy", spdlog::level::debug},
        {"", "morvel_proxy", spdlog::level::info},
    };
    for (const auto& c : cases) {
        const auto filter = parse_filter(c.text);
        ASSERT_TRUE(filter) << c.text;
        EXPECT_EQ(level_for(*filter, c.target), c.level) << c.text << " for " << c.target;
    }
}

TEST(LogColour, OnlyWithoutNoColorAndWithATerminal) {
    // Colour needs both a null first argument and a terminal; the non-null values below turn it
    // off even on a terminal.
    EXPECT_TRUE(colour_wanted(nullptr, true));
    EXPECT_FALSE(colour_wanted(nullptr, false));
    EXPECT_FALSE(colour_wanted("", true));
    EXPECT_FALSE(colour_wanted("1", true));
}

}  // namespace
}  // namespace morvel::log
