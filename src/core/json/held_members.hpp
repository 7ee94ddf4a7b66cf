// The members of a held object as they were written, and putting them in key order.
#pragma once

#include <cstddef>
#include <span>
#include <string>

namespace morvel::json {

// Where a member of a held object stands: its key (at `key_start` in some key store), its text
// (key, colon and value) at [start, end) of the output.
struct HeldMember {
    std::size_t key_start, key_size;
    std::size_t start, end;
};

// Puts `members`, whose texts follow one another (with commas) in `out` from `body` on, in
// ascending byte order of their keys, read from `keys`; of equal keys only the later is kept.
// `scratch` is working room, kept by the caller so that its capacity is reused.
void put_members_in_order(std::string& out, std::size_t body, std::span<HeldMember> members, const char* keys,
                          std::string& scratch);

}  // namespace morvel::json
