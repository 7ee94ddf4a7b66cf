#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "json/value.hpp"

namespace morvel::json {
namespace {

// The writer must give exactly nlohmann's compact text with the replace handler: clients have
// always seen that text, and sorted keys come from the same value model.
std::string reference(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

TEST(Writer, WritesWhatNlohmannWrites) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    const std::string strings[] = {
        "", "plain", controls, "\x7F", "quote\" back\\slash / tab\t", "caf\xC3\xA9 \xF0\x9F\x98\x80",
        "sixteen bytes...\"sixteen bytes...\n",  // escapes past the first eight-byte word
        "a caf\xC3\xA9 with \"quotes\" mid-word\x01, a \\ and\x1f a tail of a few more bytes",
        "\x80", "ab\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok then \xFF\xFE and more text",
    };
    for (const std::string& text : strings) {
        EXPECT_EQ(dump(text), reference(text)) << text;
        const nlohmann::json keyed = {{text, text}};
        EXPECT_EQ(dump(keyed), reference(keyed)) << text;
    }
    const nlohmann::json values[] = {
        nullptr, true, false, 0, -1, std::numeric_limits<std::int64_t>::min(),
        std::numeric_limits<std::uint64_t>::max(), 1.5, 1e300, -0.0, 0.1, 100.0, std::nan(""), 1e-7,
        nlohmann::json::array(), nlohmann::json::object(),
        {{"b", {1, "x", nullptr}}, {"a", {{"d", 2.25}, {"c", nlohmann::json::array()}}}},
    };
    for (const nlohmann::json& value : values) EXPECT_EQ(dump(value), reference(value)) << reference(value);
}

}  // namespace
}  // namespace morvel::json
