// Taking the texts of tool-call matches out of model text. Each match's full text is removed from
// the working text in match order, every non-overlapping occurrence left to right, so a removal can
// join text into a new occurrence that a later removal takes out. The result is exactly that of
// one pass per match over the whole working text, at near-linear cost.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace morvel::adapters::inline_xml_tools {

// A match of the tool-call pattern: byte offsets in the input text, non-empty, in text order and
// not overlapping.
struct MatchSpan {
    std::size_t begin;
    std::size_t end;
};

// `open_text` is the literal every match starts with.
std::string remove_match_texts(std::string_view text, std::span<const MatchSpan> matches, std::string_view open_text);

}  // namespace morvel::adapters::inline_xml_tools
