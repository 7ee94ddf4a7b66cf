#include "json/held_members.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace morvel::json {

void put_members_in_order(std::string& out, std::size_t body, std::span<HeldMember> members, const char* keys,
                          std::string& scratch) {
    const auto key = [keys](const HeldMember& member) { return std::string_view(keys + member.key_start, member.key_size); };
    // Keys mostly differ in their first byte, which is compared without a call.
    const auto before = [&](const HeldMember& a, const HeldMember& b) {
        if (a.key_size != 0 && b.key_size != 0 && keys[a.key_start] != keys[b.key_start]) {
            return static_cast<unsigned char>(keys[a.key_start]) < static_cast<unsigned char>(keys[b.key_start]);
        }
        return key(a) < key(b);
    };
    // Equal keys stay in the order they came: a stable sort, by insertion for the few members
    // that objects mostly have.
    if (members.size() <= 16) {
        for (std::size_t i = 1; i < members.size(); ++i) {
            const HeldMember member = members[i];
            std::size_t j = i;
            for (; j > 0 && before(member, members[j - 1]); --j) members[j] = members[j - 1];
            members[j] = member;
        }
    } else {
        std::ranges::stable_sort(members, before);
    }
    // The members' texts in order, then back over the old; the text only shrinks (by the members
    // of equal keys that are left out).
    std::size_t size = 0;
    scratch.resize_and_overwrite(out.size() - body, [&](char* to, std::size_t) {
        for (std::size_t i = 0; i < members.size(); ++i) {
            // Of equal keys, the later stands last and is the one kept.
            if (i + 1 < members.size() && key(members[i]) == key(members[i + 1])) continue;
            if (size != 0) to[size++] = ',';
            std::memcpy(to + size, out.data() + members[i].start, members[i].end - members[i].start);
            size += members[i].end - members[i].start;
        }
        return size;
    });
    std::memcpy(out.data() + body, scratch.data(), size);
    out.resize(body + size);
}

}  // namespace morvel::json
