#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace morvel::text {
namespace {

// Length of the valid sequence at `pos`, 0 when the bytes there are not one. `incomplete` is set
// when the sequence is a valid start cut off by the end of the input.
std::size_t valid_sequence(std::string_view s, std::size_t pos, std::size_t& maximal_subpart) {
    const auto b0 = static_cast<unsigned char>(s[pos]);
    maximal_subpart = 1;
    if (b0 < 0x80) return 1;
    std::size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t i = 1; i < len; ++i) {
        if (pos + i >= s.size()) return 0;
        const auto b = static_cast<unsigned char>(s[pos + i]);
        const bool ok = i == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
        if (!ok) return 0;
        maximal_subpart = i + 1;
    }
    return len;
}

// The position after the ASCII bytes that start at `pos`, taken eight at a time: most text is
// ASCII for long stretches. It may stop short of the run's end, by less than eight bytes.
std::size_t skip_ascii_words(std::string_view bytes, std::size_t pos) {
    for (std::uint64_t word; bytes.size() - pos >= 8; pos += 8) {
        std::memcpy(&word, bytes.data() + pos, 8);
        if ((word & 0x8080808080808080) != 0) break;
    }
    return pos;
}

}  // namespace

std::size_t utf8_sequence_length(std::string_view bytes, std::size_t pos) {
    std::size_t subpart = 0;
    return valid_sequence(bytes, pos, subpart);
}

bool is_valid_utf8(std::string_view bytes) {
    std::size_t pos = 0, subpart = 0;
    while ((pos = skip_ascii_words(bytes, pos)) < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) { ++pos; continue; }
        const std::size_t n = valid_sequence(bytes, pos, subpart);
        if (n == 0) return false;
        pos += n;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    std::size_t pos = 0, run = 0, subpart = 0;
    while ((pos = skip_ascii_words(bytes, pos)) < bytes.size()) {
        if (static_cast<unsigned char>(bytes[pos]) < 0x80) { ++pos; continue; }
        const std::size_t n = valid_sequence(bytes, pos, subpart);
        if (n != 0) { pos += n; continue; }
        out.append(bytes.data() + run, pos - run);
        out += "\xEF\xBF\xBD";
        pos += subpart;
        run = pos;
    }
    out.append(bytes.data() + run, bytes.size() - run);
    return out;
}

std::string decode_utf8_lossy(std::string&& bytes) {
    if (is_valid_utf8(bytes)) return std::move(bytes);
    return decode_utf8_lossy(std::string_view(bytes));
}

}  // namespace morvel::text
