/*
 * Checks how tool calls written inline in a text are taken out of it, leaving the trimmed rest as
 * content and the calls in the order found. A ToolCallPattern is built from a profile first and
 * then passed with a text to extract_tool_calls; the table test reuses one pattern for all its
 * rows. Fixed cases settle the rules for attributes, bodies and odd profile strings. A random test
 * then compares the content with a slow reference that uses the same regex, so both sides agree on
 * what matches and can differ just in the removal.
 */
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <random>

#include "adapters/inline_xml_tools/extract.hpp"
#include "text/trim.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

chat::ToolCall call(std::string id, std::string name, std::string arguments) {
    return {.id = std::move(id), .type = "function", .function = {.name = std::move(name), .arguments = std::move(arguments)}};
}

// The open text has a closing bracket of its own; the attributes follow it and a second bracket
// ends them. Attributes placed inside the first bracket therefore make no call.
const std::string kT = R"(<tool_use> name="a" id="b">{}</tool_use>)";
const std::string kLong(100 * 1024, 'q');

TEST(ExtractToolCalls, DefaultProfileTable) {
    const ToolCallPattern pattern{config::ToolFormatProfile{}};
    // A body ends at the first close text, even inside a JSON string, so the string is cut there
    // and its remainder stays in the content. Bodies are trimmed, and a blank one becomes {}.
    // Spaces around a removed tag are not merged, which is why "A  B  C" has double spaces.
    const struct {
        std::string name, text, content;
        std::vector<chat::ToolCall> calls;
    } cases[] = {
        {"call after text", "Sure.\n<tool_use> name=\"get_time\" id=\"c1\">\n{\"tz\": \"UTC\"}\n</tool_use>", "Sure.",
         {call("c1", "get_time", "{\"tz\": \"UTC\"}")}},
        {"attributes inside the open tag", R"(<tool_use name="x" id="y">{}</tool_use>)",
         R"(<tool_use name="x" id="y">{}</tool_use>)", {}},
        {"white-space body", "<tool_use> name=\"a\" id=\"b\">  \n </tool_use>", "", {call("b", "a", "{}")}},
        {"empty body", R"(x<tool_use> name="a" id="b"></tool_use>)", "x", {call("b", "a", "{}")}},
        {"two tags in order", "A " + kT + R"( B <tool_use> name="c" id="d">[1]</tool_use> C)", "A  B  C",
         {call("b", "a", "{}"), call("d", "c", "[1]")}},
        {"same tag twice", "x " + kT + " y " + kT + " z", "x  y  z", {call("b", "a", "{}"), call("b", "a", "{}")}},
        {"close text inside the body", R"(<tool_use> name="a" id="b">{"s":"</tool_use>"}</tool_use>)",
         R"("}</tool_use>)", {call("b", "a", R"({"s":")")}},
        {"id before name", R"(<tool_use> id="b" name="a">{}</tool_use>)", R"(<tool_use> id="b" name="a">{}</tool_use>)",
         {}},
        {"no tags", "  hi \n", "hi", {}},
        {"name with a line feed", "<tool_use> name=\"a\nb\" id=\"1\">{}</tool_use>", "", {call("1", "a\nb", "{}")}},
        {"non-ASCII white space", "<tool_use>\xC2\xA0name=\"a\"\xE3\x80\x80id=\"1\"\xE2\x80\xA8>{}</tool_use>", "",
         {call("1", "a", "{}")}},
        {"'>' and '=' inside the values", R"(<tool_use>  name="a>b=" id=">1"  >{}</tool_use>)", "",
         {call(">1", "a>b=", "{}")}},
        {"no white space after the open text", R"(<tool_use>name="a" id="b">{}</tool_use>)",
         R"(<tool_use>name="a" id="b">{}</tool_use>)", {}},
        {"single quotes", R"(<tool_use> name='a' id='b'>{}</tool_use>)", R"(<tool_use> name='a' id='b'>{}</tool_use>)",
         {}},
        {"empty attribute value", R"(<tool_use> name="" id="b">{}</tool_use>)", R"(<tool_use> name="" id="b">{}</tool_use>)",
         {}},
        {"open text without close", R"(<tool_use> name="a" id="b">{})", R"(<tool_use> name="a" id="b">{})", {}},
        {"arguments kept verbatim inside", "<tool_use> name=\"a\" id=\"b\">\n {\"x\" :  1} \n</tool_use>", "",
         {call("b", "a", "{\"x\" :  1}")}},
        // A removal can join the text around it into a copy of a later tag, which that tag's removal
        // then takes out as well.
        {"removal joins a later tag", R"(<tool_use> name="x" )" + kT + R"(id="y">z</tool_use><tool_use> name="x" id="y">z</tool_use>)",
         "", {call("b", "a", "{}"), call("y", "x", "z")}},
        // A tag whose body ends with a copy of an earlier tag loses that copy first and then no
        // longer occurs.
        {"earlier tag inside a later one", kT + R"(<tool_use> name="c" id="d">xx)" + kT,
         R"(<tool_use> name="c" id="d">xx)", {call("b", "a", "{}"), call("d", "c", R"(xx<tool_use> name="a" id="b">{})")}},
        // Bodies longer than the window that is first searched after an open text.
        {"body longer than the first search", "x" + std::string(R"(<tool_use> name="a" id="b">)") + kLong + "</tool_use>",
         "x", {call("b", "a", kLong)}},
        {"unclosed tag before a long one", R"(<tool_use> name="u" id="v">)" + kLong + kT,
         "", {call("v", "u", kLong + R"(<tool_use> name="a" id="b">{})")}},
    };
    for (const auto& c : cases) {
        const Extraction extraction = extract_tool_calls(c.text, pattern);
        EXPECT_EQ(extraction.content, c.content) << c.name;
        EXPECT_EQ(extraction.calls, c.calls) << c.name;
    }
}

TEST(ExtractToolCalls, ProfileStringsAreMatchedLiterally) {
    config::ToolFormatProfile profile;
    profile.tool_call_open = "[[call";
    profile.tool_call_close = "]]";
    profile.name_attribute = "n+";
    profile.id_attribute = "i(d)";
    const ToolCallPattern pattern{profile};
    EXPECT_EQ(extract_tool_calls(R"(x [[call n+="f" i(d)="7">{}]] y)", pattern).calls,
              std::vector{call("7", "f", "{}")});
    // Read as a regular expression, n+ would accept nn. No call here shows that the plus sign is
    // matched as a plain character.
    EXPECT_TRUE(extract_tool_calls(R"([[call nn="f" i(d)="7">{}]])", pattern).calls.empty());
    EXPECT_TRUE(extract_tool_calls(R"([call n+="f" i(d)="7">{}]])", pattern).calls.empty());

    profile.tool_call_open = R"(\.+*?()|[]{}^$#&-~)";
    profile.tool_call_close = "</x>";
    const ToolCallPattern every_special{profile};
    // A null regex means that the pattern did not compile, which is a different failure from a
    // text that does not match.
    ASSERT_NE(every_special.regex(), nullptr);
    EXPECT_EQ(extract_tool_calls(R"(\.+*?()|[]{}^$#&-~ n+="f" i(d)="7">1</x>)", every_special).calls,
              std::vector{call("7", "f", "1")});
}

TEST(ExtractToolCalls, UnusablePatternGivesTrimmedTextOnly) {
    config::ToolFormatProfile profile;
    profile.tool_call_open = "\xFF";  // not UTF-8: the pattern does not compile
    const ToolCallPattern pattern{profile};
    EXPECT_EQ(pattern.regex(), nullptr);
    // The text repeats the byte of the open text and goes on with well-formed attributes and a
    // close text, yet it may lose nothing but its outer spaces.
    const Extraction extraction = extract_tool_calls(" \xFF name=\"a\" id=\"b\">{}</tool_use> ", pattern);
    EXPECT_EQ(extraction.content, "\xFF name=\"a\" id=\"b\">{}</tool_use>");
    EXPECT_TRUE(extraction.calls.empty());
}

TEST(ExtractToolCalls, EmptyOpenText) {
    config::ToolFormatProfile profile;
    profile.tool_call_open = "";
    const ToolCallPattern pattern{profile};
    const Extraction extraction = extract_tool_calls(R"(a name="f" id="1">{}</tool_use> b)", pattern);
    EXPECT_EQ(extraction.content, "a b");
    EXPECT_EQ(extraction.calls, std::vector{call("1", "f", "{}")});
}

// The removal of match texts must equal one left-to-right pass per match over the working text.
// Random texts from tag fragments (halves of the open text included, so removals join new tags)
// are checked against that plain procedure, for profiles where the open text also occurs inside
// the close text or overlaps itself.
std::string remove_each_in_turn(std::string_view text, const re2::RE2& regex) {
    // Copied from the unchanged input before any removal. Duplicates stay in the list, so a text
    // matched twice gets two passes.
    std::vector<std::string> needles;
    re2::StringPiece input(text.data(), text.size()), match;
    // The header has no step because the body moves pos behind the match. The loop ends only if no
    // match is empty, which holds here since a match includes the quoted attributes.
    for (std::size_t pos = 0; regex.Match(input, pos, text.size(), re2::RE2::UNANCHORED, &match, 1);) {
        needles.emplace_back(match.data(), match.size());
        pos = static_cast<std::size_t>(match.data() - text.data()) + match.size();
    }
    std::string working(text);
    for (const std::string& needle : needles) {
        std::string next;
        std::size_t from = 0;
        // The search goes on behind the needle in the old text, so a copy formed by the removal
        // survives this pass: taking ab out of aabb leaves ab. A second needle with the same text
        // would then remove that too.
        for (std::size_t at; (at = working.find(needle, from)) != std::string::npos; from = at + needle.size()) {
            next.append(working, from, at - from);
        }
        // Adds the tail behind the last occurrence, or the whole text when an earlier pass has
        // already destroyed this needle.
        next.append(working, from);
        working = next;
    }
    return std::string(text::trim(working));
}

TEST(ExtractToolCalls, RemovalEqualsOnePassPerMatch) {
    struct Profile { std::string open, close; };
    // In the third pair the close text is a part of the open text, and both ## and aa fit at two
    // overlapping offsets in a run of three characters.
    const Profile profiles[] = {{"<o>", "</c>"}, {"<", "/>"}, {"##", "#"}, {"aa", "b"}};
    // The fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 random(12345);
    for (const Profile& p : profiles) {
        config::ToolFormatProfile profile;
        profile.tool_call_open = p.open;
        profile.tool_call_close = p.close;
        profile.name_attribute = "n";
        profile.id_attribute = "i";
        const ToolCallPattern pattern{profile};
        ASSERT_NE(pattern.regex(), nullptr);
        const auto tag = [&](std::string_view name, std::string_view id, std::string_view body) {
            return p.open + " n=\"" + std::string(name) + "\" i=\"" + std::string(id) + "\">" + std::string(body) + p.close;
        };
        // Rounded up, so that the first half is never empty here: 3 characters split into 2 and 1,
        // and 1 character into 1 and 0.
        const std::string half_open = p.open.substr(0, (p.open.size() + 1) / 2);
        // The first tag is listed twice to make repeated matches likelier. Other entries are
        // pieces that complete each other, such as the two halves of an open text, so a whole tag
        // drawn between them joins them into a new tag when it is removed.
        const std::vector<std::string> tokens = {
            tag("x", "1", "z"), tag("x", "1", "z"), tag("y", "2", "z"), tag("x", "1", ""),
            p.open + " n=\"x\" ", " n=\"x\" ", "i=\"1\">z" + p.close, "i=\"1\">z",
            half_open, p.open.substr(half_open.size()) + " n=\"x\" i=\"1\">z" + p.close,
            p.open, p.close, "z", ">", "\"", " ",
        };
        for (int round = 0; round < 4000; ++round) {
            std::string text;
            const int length = 1 + static_cast<int>(random() % 12);
            for (int i = 0; i < length; ++i) text += tokens[random() % tokens.size()];
            ASSERT_EQ(extract_tool_calls(text, pattern).content, remove_each_in_turn(text, *pattern.regex()))
                << "open " << p.open << " text " << text;
        }
    }
}

}  // namespace
}  // namespace morvel::adapters::inline_xml_tools
