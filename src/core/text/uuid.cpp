/*
 * Turns two 64-bit draws from a generator kept per thread, seeded on that thread's first call,
 * into UUID text.
 */
#include "text/uuid.hpp"

#include <cstdint>
#include <random>

namespace morvel::text {

std::string uuid_v4() {
    thread_local std::mt19937_64 engine{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    std::uint64_t hi = engine(), lo = engine();
    // These bits print as digit 12, counted from 0, and the variant's begin digit 16, which is
    // therefore 8, 9, a or b.
    hi = (hi & ~0xF000ULL) | 0x4000ULL;                      // version 4
    lo = (lo & ~(0xC0ULL << 56)) | (0x80ULL << 56);           // variant 10xx
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(36, '-');
    std::size_t o = 0;
    for (int i = 0; i < 32; ++i) {
        // The string starts as all hyphens, so stepping over a position leaves one there.
        if (i == 8 || i == 12 || i == 16 || i == 20) ++o;
        const std::uint64_t word = i < 16 ? hi : lo;
        const int shift = 60 - 4 * (i % 16);
        out[o++] = kHex[(word >> shift) & 0xF];
    }
    return out;
}

}  // namespace morvel::text
