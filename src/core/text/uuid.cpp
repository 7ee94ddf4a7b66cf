/*
 * Builds the text from two 64-bit words, highest nibble first, over a string prefilled with
 * hyphens.
 */
#include "text/uuid.hpp"

namespace morvel::text {

std::string uuid_v4(std::uint64_t high, std::uint64_t low) {
    high = (high & ~0xF000ULL) | 0x4000ULL;                 // version 4
    low = (low & ~(0xC0ULL << 56)) | (0x80ULL << 56);       // variant 10xx
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(36, '-');
    std::size_t o = 0;
    for (int i = 0; i < 32; ++i) {
        // Steps over a hyphen already in place: the first is at index 8.
        if (i == 8 || i == 12 || i == 16 || i == 20) ++o;
        const std::uint64_t word = i < 16 ? high : low;
        const int shift = 60 - 4 * (i % 16);
        out[o++] = kHex[(word >> shift) & 0xF];
    }
    return out;
}

}  // namespace morvel::text
