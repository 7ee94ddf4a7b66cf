#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "json/value_writer.hpp"

namespace morvel::json {
namespace {

// The writer must give exactly nlohmann's compact text: clients have always seen that text.
std::string reference(const nlohmann::json& value) { return value.dump(); }

TEST(Writer, WritesWhatNlohmannWrites) {
    std::string controls;
    for (int c = 0; c < 0x20; ++c) controls.push_back(static_cast<char>(c));
    const std::string strings[] = {
        "", "plain", controls, "\x7F", "quote\" back\\slash / tab\t", "caf\xC3\xA9 \xF0\x9F\x98\x80",
        "sixteen bytes...\"sixteen bytes...\n",  // escapes past the first eight-byte word
        "a caf\xC3\xA9 with \"quotes\" mid-word\x01, a \\ and\x1f a tail of a few more bytes",
        std::string(300, '\x01') + "text after many six-byte escapes",  // escapes that outgrow their room
        R"({"type":"object","properties":{"city":{"type":"string"},"unit":{"enum":["c","f"]}}})",
    };
    for (const std::string& text : strings) {
        std::string written = "[";  // written after what the string already holds
        write_string(written, text);
        EXPECT_EQ(written, "[" + reference(text)) << text;
    }
    // A byte to escape at each place of texts up to two blocks and a word long: the copy stores
    // whole blocks ahead. The space and DEL next to them stand as they are.
    for (std::size_t size = 1; size <= 40; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            for (const char c : {'"', '\\', '\x01', '\x1f', ' ', '\x7f'}) {
                std::string text(size, 'a');
                text[at] = c;
                std::string written;
                write_string(written, text);
                EXPECT_EQ(written, reference(text)) << size << " " << at << " " << int{c};
            }
        }
    }
    for (const std::int64_t value : {std::int64_t{0}, std::int64_t{-1}, std::numeric_limits<std::int64_t>::min()}) {
        std::string written;
        write_integer(written, value);
        EXPECT_EQ(written, reference(value));
    }
    std::string largest;
    write_integer(largest, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(largest, reference(std::numeric_limits<std::uint64_t>::max()));
    for (const double value : {1.5, 1e300, -0.0, 0.1, 100.0, 1e-7, 1.8446744073709552e+19}) {
        std::string written;
        write_float(written, value);
        EXPECT_EQ(written, reference(value));
    }
}

}  // namespace
}  // namespace morvel::json
