#include "adapters/inline_xml_tools/extract.hpp"

#include <algorithm>

#include <re2/re2.h>

#include "adapters/inline_xml_tools/removal.hpp"
#include "text/ascii.hpp"
#include "text/trim.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

// RE2's \s is ASCII only; this is every Unicode White_Space character.
constexpr std::string_view kWhiteSpace =
    "[\\t\\n\\x{0B}\\f\\r \\x{85}\\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}\\x{205F}\\x{3000}]";

std::string escape_literal(std::string_view text) {
    static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$#&-~";
    std::string out;
    for (const char c : text) {
        if (kSpecial.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

std::string build_pattern(const config::ToolFormatProfile& profile) {
    const std::string ws(kWhiteSpace);
    return "(?s)" + escape_literal(profile.tool_call_open) + ws + "+" + escape_literal(profile.name_attribute) +
           "=\"([^\"]+)\"" + ws + "+" + escape_literal(profile.id_attribute) + "=\"([^\"]+)\"" + ws + "*>(.*?)" +
           escape_literal(profile.tool_call_close);
}

// The bytes of a plain attribute name. No byte of white space (ASCII, or a sequence of bytes from
// 0x80 up), of a quote or of '>' is one of them.
bool is_name_byte(char c) {
    return text::is_letter_or_digit(c) || c == '_' || c == '-' || c == '.' || c == ':';
}

// Whether `name` is made of plain name bytes alone, so that the white space before it and the
// value after it end in one place only.
bool is_plain_name(std::string_view name) { return !name.empty() && std::ranges::all_of(name, is_name_byte); }

std::string_view view(const re2::StringPiece& piece) { return {piece.data(), piece.size()}; }

// How far after an open text the anchored search looks.
constexpr std::size_t kAnchoredWindow = 64 * 1024;

// The leftmost match from `pos`, where an open text starts. An anchored search of a window after
// `pos` costs a fraction of an unanchored one, and the pattern reads a tag in one forced way, so a
// match that ends inside the window is the one an unbounded search finds there. When the window
// holds none, the unanchored search decides; the window's cost is then bounded and at most what
// that search spends on the same bytes, so the whole stays linear.
bool match_from(const re2::RE2& regex, const re2::StringPiece& input, std::size_t pos, re2::StringPiece* groups,
                int count) {
    const std::size_t window_end = std::min(input.size(), pos + kAnchoredWindow);
    return regex.Match(input, pos, window_end, re2::RE2::ANCHOR_START, groups, count) ||
           regex.Match(input, pos, input.size(), re2::RE2::UNANCHORED, groups, count);
}

// The name, id and arguments of a tag matched with plain attribute names, which reads in one way
// only: the open text, white space, the name attribute, '="', a value up to the next quote, white
// space, the id attribute, '="', a value up to the next quote, white space, '>', the arguments and
// the close text. White space ends where an attribute name begins, and no '>' comes before the
// head's own. False if the text is not such a tag after all (the pattern rules that out; the
// caller then asks RE2 for the groups).
bool split_plain_tag(std::string_view tag, const ToolCallPattern& pattern, re2::StringPiece (&groups)[4]) {
    std::size_t at = pattern.open_text().size();
    const auto value_after = [&](std::size_t attribute_size, re2::StringPiece& value) {
        while (at < tag.size() && !is_name_byte(tag[at])) ++at;
        const std::size_t begin = at + attribute_size + 2;  // past the name and '="'
        if (begin > tag.size() || (at = tag.find('"', begin)) == std::string_view::npos) return false;
        value = re2::StringPiece(tag.data() + begin, at++ - begin);
        return true;
    };
    if (!value_after(pattern.name_attribute_size(), groups[1]) || !value_after(pattern.id_attribute_size(), groups[2])) {
        return false;
    }
    const std::size_t head_end = tag.find('>', at);
    if (head_end == std::string_view::npos || tag.size() - head_end - 1 < pattern.close_text().size()) return false;
    const std::size_t body = head_end + 1;
    groups[3] = re2::StringPiece(tag.data() + body, tag.size() - pattern.close_text().size() - body);
    return true;
}

// The leftmost tag from `pos`: the whole, the name, the id and the arguments. Asked for the whole
// alone, RE2 finds it with its DFA; asked for groups, it steps through the text one byte and state
// at a time. With plain attribute names the tag is found whole and then split.
bool find_tag(const ToolCallPattern& pattern, const re2::StringPiece& input, std::size_t pos,
              re2::StringPiece (&groups)[4]) {
    const re2::RE2& regex = *pattern.regex();
    if (!pattern.plain_names()) return match_from(regex, input, pos, groups, 4);
    if (!match_from(regex, input, pos, groups, 1)) return false;
    return split_plain_tag(view(groups[0]), pattern, groups) || match_from(regex, input, pos, groups, 4);
}

}  // namespace

ToolCallPattern::ToolCallPattern(const config::ToolFormatProfile& profile)
    : plain_names_(is_plain_name(profile.name_attribute) && is_plain_name(profile.id_attribute)),
      open_text_(profile.tool_call_open),
      close_text_(profile.tool_call_close),
      name_attribute_(profile.name_attribute),
      id_attribute_(profile.id_attribute) {
    re2::RE2::Options options;
    options.set_log_errors(false);
    auto regex = std::make_unique<re2::RE2>(build_pattern(profile), options);
    if (regex->ok()) regex_ = std::move(regex);
}

ToolCallPattern::~ToolCallPattern() = default;

Extraction extract_tool_calls(std::string_view text, const ToolCallPattern& pattern) {
    Extraction result;
    const re2::RE2* regex = pattern.regex();
    const std::size_t first_open = text.find(pattern.open_text());
    if (regex == nullptr || first_open == std::string_view::npos) {
        result.content = text::trim(text);
        return result;
    }
    const re2::StringPiece input(text.data(), text.size());
    re2::StringPiece groups[4];
    std::vector<MatchSpan> spans;
    // Every match begins with the open text, so the search starts at its next occurrence and
    // ends without the engine once there is none.
    for (std::size_t pos = first_open; (pos = text.find(pattern.open_text(), pos)) != std::string_view::npos &&
                              find_tag(pattern, input, pos, groups);) {
        const std::size_t begin = static_cast<std::size_t>(groups[0].data() - text.data());
        pos = begin + groups[0].size();
        spans.push_back({begin, pos});
        const std::string_view arguments = text::trim(view(groups[3]));
        result.calls.push_back(chat::ToolCall{
            .id = std::string(view(groups[2])),
            .type = "function",
            .function = {.name = std::string(view(groups[1])),
                         .arguments = arguments.empty() ? std::string("{}") : std::string(arguments)},
        });
    }
    // Each matched tag's text goes wherever it stands again (contract: every occurrence of a matched
    // tag is removed).
    const std::string remaining = remove_match_texts(text, spans, pattern.open_text());
    result.content = text::trim(remaining);
    return result;
}

}  // namespace morvel::adapters::inline_xml_tools
