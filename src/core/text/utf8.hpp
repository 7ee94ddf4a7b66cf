// UTF-8 checks and lossy decoding: bytes from an upstream become text with every invalid
// sequence replaced by U+FFFD; decoding never fails.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvel::text {

bool is_valid_utf8(std::string_view bytes);

// Length of the well-formed sequence that starts at `pos` (1 for ASCII), or 0 when none does.
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos);

// Invalid sequences become U+FFFD, one per maximal invalid subpart (the WHATWG rule).
std::string decode_utf8_lossy(std::string_view bytes);
std::string decode_utf8_lossy(std::string&& bytes);

}  // namespace morvel::text
