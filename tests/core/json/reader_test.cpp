#include <gtest/gtest.h>

#include <string>

#include "json/decoder.hpp"
#include "json/plain_held.hpp"
#include "json/value_reader.hpp"

namespace morvel::json {
namespace {

struct Failure {
    std::string_view text;
    std::string_view error;  // text_with_path()
    Error::Category category;
};

TEST(Reader, SyntaxErrorsTellWhereReadingStopped) {
    using C = Error::Category;
    const Failure cases[] = {
        {"", "EOF while parsing a value at line 1 column 0", C::Eof},
        {"   ", "EOF while parsing a value at line 1 column 3", C::Eof},
        {"[1,]", "trailing comma at line 1 column 4", C::Syntax},
        {"{\"a\":1,}", "trailing comma at line 1 column 8", C::Syntax},
        {"[1,\n2,\n]", "trailing comma at line 3 column 1", C::Syntax},
        {"{\"a\":1}x", "trailing characters at line 1 column 8", C::Syntax},
        {"{\"a\":1} \n x", "trailing characters at line 2 column 2", C::Syntax},
        {"{", "EOF while parsing an object at line 1 column 1", C::Eof},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6", C::Eof},
        {"[1", "EOF while parsing a list at line 1 column 2", C::Eof},
        {"{\"a\" 1}", "expected `:` at line 1 column 6", C::Syntax},
        {"{1:2}", "key must be a string at line 1 column 2", C::Syntax},
        {"[1 2]", "expected `,` or `]` at line 1 column 4", C::Syntax},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8", C::Syntax},
        {"nul", "EOF while parsing a value at line 1 column 3", C::Eof},
        {"nux", "expected ident at line 1 column 3", C::Syntax},
        {"tru", "EOF while parsing a value at line 1 column 3", C::Eof},
        {"x", "expected value at line 1 column 1", C::Syntax},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1", C::Syntax},
        {"01", "invalid number at line 1 column 2", C::Syntax},
        {"-", "EOF while parsing a value at line 1 column 1", C::Eof},
        {"-x", "invalid number at line 1 column 2", C::Syntax},
        {"1.", "EOF while parsing a value at line 1 column 2", C::Eof},
        {"1.x", "invalid number at line 1 column 3", C::Syntax},
        {"1e", "EOF while parsing a value at line 1 column 2", C::Eof},
        {"1e+x", "invalid number at line 1 column 4", C::Syntax},
        {"1e400", "number out of range at line 1 column 5", C::Syntax},
        {"-1e400", "number out of range at line 1 column 6", C::Syntax},
        {"\"abc", "EOF while parsing a string at line 1 column 4", C::Eof},
        {"\"\\x\"", "invalid escape at line 1 column 3", C::Syntax},
        {"\"\\u12G4\"", "invalid escape at line 1 column 7", C::Syntax},
        {"\"\\u12\"", "EOF while parsing a string at line 1 column 6", C::Eof},
        {"\"a\x01" "b\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3",
         C::Syntax},
        {"\"\xFF\" ", "invalid unicode code point at line 1 column 3", C::Syntax},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 5", C::Syntax},  // encoded surrogate
        {"\"\xC3\"", "invalid unicode code point at line 1 column 3", C::Syntax},          // cut-off sequence
        {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7", C::Syntax},
        {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13", C::Syntax},
        {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8", C::Syntax},
        {"[,1]", "[0]: expected value at line 1 column 2", C::Syntax},
        {"{\"a\":[1,}]}", "a[1]: expected value at line 1 column 9", C::Syntax},
    };
    for (const auto& c : cases) {
        const auto result = parse_held(c.text);
        ASSERT_FALSE(result) << c.text;
        EXPECT_EQ(result.error().text_with_path(), c.error) << c.text;
        EXPECT_EQ(result.error().category, c.category) << c.text;
    }
}

TEST(Reader, NestingStopsAtTheLimit) {
    const std::string deepest(127, '[');
    EXPECT_TRUE(parse_held(deepest + std::string(127, ']')));
    for (const std::string& deeper : {deepest + "[" + std::string(128, ']'), deepest + "{\"a\":1}" + std::string(127, ']')}) {
        const auto result = parse_held(deeper);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text(), "recursion limit exceeded at line 1 column 128");
    }
}

// A held value is written as it is read: compact, keys in ascending byte order (the later of two
// equal keys kept), strings and numbers in the writer's one form.
TEST(Reader, ReadsValuesIntoTheirHeldText) {
    const struct { std::string_view text, held; } cases[] = {
        {" [1.5,1e3,0.1,true,false,null,-5] ", "[1.5,1000.0,0.1,true,false,null,-5]"},
        {"{\"b\":1,\"a\":{\"c\":[]}}", "{\"a\":{\"c\":[]},\"b\":1}"},
        {"{\"a\":1,\"a\":2}", "{\"a\":2}"},  // the later of two equal keys
        {"\"\\u00e9\\ud83d\\ude00\\n\\/\\\"\\\\\\b\\f\\r\\t\"", "\"\xC3\xA9\xF0\x9F\x98\x80\\n/\\\"\\\\\\b\\f\\r\\t\""},
        {"\"caf\xC3\xA9\"", "\"caf\xC3\xA9\""},
        {"1e-400", "0.0"},
        {" { \"z\" : { \"y\":1, \"b\":[ {\"d\":1,\"c\":2} ] }, \"a\" : \"\\u0041\" } ",
         "{\"a\":\"A\",\"z\":{\"b\":[{\"c\":2,\"d\":1}],\"y\":1}}"},
        {"{\"b\":1,\"a\":2,\"b\":{\"y\":0,\"x\":1},\"a\":3,\"c\":4}", "{\"a\":3,\"b\":{\"x\":1,\"y\":0},\"c\":4}"},
        {"{\"a\":1,\"\\u0041\":2,\"\\n\":3,\"\xC3\xA9\":4,\"~\":5}", "{\"\\n\":3,\"A\":2,\"a\":1,\"~\":5,\"\xC3\xA9\":4}"},
        {"[{},[],{\"a\":{}},-0,-1,18446744073709551615,1E2]", "[{},[],{\"a\":{}},-0.0,-1,18446744073709551615,100.0]"},
    };
    for (const auto& c : cases) {
        const auto result = parse_held(c.text);
        ASSERT_TRUE(result) << c.text << ": " << result.error().text();
        EXPECT_EQ(result->text, c.held) << c.text;
    }
}

// Each decoder takes the held-value buffers the last one on its thread left: one that starts while
// another is alive, or after one that grew them past their bound, still holds only its own text.
TEST(Reader, HeldBuffersPassedFromDecoderToDecoderCarryNoText) {
    const auto held = [](std::string_view text) {
        Decoder decoder(text);
        std::string out;
        EXPECT_TRUE(decoder.finish(decoder.write_held_general(out))) << text;
        return out;
    };
    const std::string long_text(100000, 'x');
    EXPECT_EQ(held("{\"" + long_text + "\":1,\"a\":\"\\n" + long_text + "\"}"),
              "{\"a\":\"\\n" + long_text + "\",\"" + long_text + "\":1}");
    EXPECT_EQ(held(R"({"b":{"d":2,"c":1},"a":[{"y":1,"x":2}]})"), R"({"a":[{"x":2,"y":1}],"b":{"c":1,"d":2}})");
    Decoder outer(R"({"q":{"s":1,"r":2},"p":2})");
    std::string outer_text = "[";
    EXPECT_EQ(held(R"({"n":1,"m":2})"), R"({"m":2,"n":1})");
    ASSERT_TRUE(outer.finish(outer.write_held_general(outer_text)));
    EXPECT_EQ(outer_text, R"([{"p":2,"q":{"r":2,"s":1}})");
    EXPECT_EQ(held(R"({"k":1,"j":{"u":[1,{"w":1,"v":2}]}})"), R"({"j":{"u":[1,{"v":2,"w":1}]},"k":1})");
}

// Strings are scanned a block at a time: a byte that ends the plain run is found at each place of
// strings up to two blocks and a word long, and bytes that only look near such a byte are not.
TEST(Reader, FindsWhereEachStringRunEndsAtEachPlace) {
    for (std::size_t size = 1; size <= 40; ++size) {
        for (std::size_t at = 0; at < size; ++at) {
            const std::string before(at, 'a'), after(size - at - 1, 'a');
            for (const std::string_view kept : {" ", "\x7f", "\\\"", "\\n", "\xC3\xA9"}) {
                const std::string text = "\"" + before + std::string(kept) + after + "\"";
                const auto result = parse_held(text);
                ASSERT_TRUE(result) << size << " " << at << ": " << result.error().text();
                EXPECT_EQ(result->text, text) << size << " " << at;
            }
            const auto control = parse_held("\"" + before + "\x1f" + after + "\"");
            ASSERT_FALSE(control);
            EXPECT_EQ(control.error().column, at + 2) << size << " " << at;
            const auto invalid = parse_held("\"" + before + "\xFF" + after + "\"");
            ASSERT_FALSE(invalid);
            EXPECT_EQ(invalid.error().message, "invalid unicode code point") << size << " " << at;
        }
    }
}

TEST(Reader, KeepsIntegersExactAndHoldsTheRestAsDoubles) {
    const struct { std::string_view text, held; } cases[] = {
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"18446744073709551616", "1.8446744073709552e+19"},
        {"-9223372036854775809", "-9.223372036854776e+18"},
        {"-0", "-0.0"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_held(c.text)->text, c.held) << c.text;
}

// Plain values are written in one pass; every other value, the malformed ones included, is left to
// the general decoder. Either way the outcome is the general decoder's.
TEST(Reader, WritesPlainValuesInOnePassAsTheGeneralDecoderDoes) {
    const std::string deep(32, '['), deeper(33, '[');
    const struct { std::string text; bool plain; } cases[] = {
        {" {\n \"type\" : \"function\", \"function\":{\"name\":\"f\",\"parameters\":{\"type\":\"object\",\"required\":[\"a\"]}}} ",
         true},
        {"{\"b\":1,\"a\":2,\"b\":{\"y\":0,\"x\":1},\"a\":3,\"c\":4,\"\":5}", true},
        {"[0,-7,123456789012345678,true,false,null,\"caf\xC3\xA9 \xF0\x9F\x98\x80\",{},[],\"\"]", true},
        {deep + std::string(32, ']'), true},
        {deeper + std::string(33, ']'), false},
        {"[\"a\\nb\\t\\\"c\\\\\\b\\f\\r\", \"\\\\\"]", true},
        {"{\"a\\nb\":1}", false},
        {"\"a\\/b\"", false},
        {"\"\\u0041\"", false},
        {"[1.5]", false},
        {"{\"a\":1e3}", false},
        {"-0", false},
        {"1234567890123456789", false},
        {"{\"\\u0061\":1,\"b\":2}", false},
        {"[01]", false},
        {"\"\xC3\"", false},
        {"\"tab\there\"", false},
        {"[1,]", false},
        {"{\"a\" 1}", false},
        {"{\"a\":tru}", false},
        {"[1 2]", false},
        {"{\"a\":1", false},
    };
    for (const auto& c : cases) {
        std::string plain;
        std::vector<HeldMember> members;
        std::string scratch;
        const auto end = write_plain_held(c.text, 0, Reader::kDepthLimit - 1, plain, members, scratch);
        EXPECT_EQ(end.has_value(), c.plain) << c.text;
        EXPECT_TRUE(members.empty()) << c.text;
        if (!end) {
            EXPECT_TRUE(plain.empty()) << c.text;
        }

        Decoder general(c.text);
        std::string general_text;
        const auto general_read = general.finish(general.write_held_general(general_text));
        const auto held = parse_held(c.text);
        ASSERT_EQ(held.has_value(), general_read.has_value()) << c.text;
        if (held) {
            EXPECT_EQ(held->text, general_text) << c.text;
            if (end) {
                EXPECT_EQ(plain, general_text) << c.text;
            }
        } else {
            EXPECT_EQ(held.error().text_with_path(), general_read.error().text_with_path()) << c.text;
        }
    }
}

}  // namespace
}  // namespace morvel::json
