// The head of an upstream answer, read as leniently as the general client (curl) reads it and
// rewritten in the strict form that Beast's parser takes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace morvel::upstream {

// The length of the head at the start of `bytes` (its blank line included), or nothing while the
// blank line has not arrived. Lines may end in CRLF or in LF alone.
std::optional<std::size_t> answer_head_length(std::string_view bytes);

// `head` (as measured above) in strict form: CRLF line ends; a space after a status code that has
// no reason phrase; folded field lines joined to the field before them with one space; control
// characters in field values replaced by spaces; lines without a colon or with a name that is not
// a token left out; Content-Length left out when Transfer-Encoding is present, since that decides
// the length. Nothing when the first line is no HTTP status line.
std::optional<std::string> strict_answer_head(std::string_view head);

}  // namespace morvel::upstream
