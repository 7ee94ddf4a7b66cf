#include "adapters/inline_xml_tools/removal.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

namespace morvel::adapters::inline_xml_tools {
namespace {

// One scan of the whole working text per match. Used for a single match, and when the open text
// is empty: then any position may start an occurrence and there is nothing to index.
std::string remove_each_in_turn(std::string_view text, std::span<const MatchSpan> matches) {
    std::string working(text);
    std::string next;
    for (const MatchSpan& match : matches) {
        const std::string_view needle = text.substr(match.begin, match.end - match.begin);
        next.clear();
        std::size_t from = 0;
        for (std::size_t at; (at = working.find(needle, from)) != std::string::npos; from = at + needle.size()) {
            next.append(working, from, at - from);
        }
        next.append(working, from, std::string::npos);
        working.swap(next);
    }
    return working;
}

// The same result without scanning the whole text once per match.
//
// Why it is exact: the pattern reads a tag in one forced way (the open text; a white-space run that
// must end where the name attribute's own text begins; a quoted value that ends at the first quote;
// the same for the id; white space and ">"; the body up to the first close text). So at any
// position of any text at most one match can start, and it is decided by its own bytes alone.
// Hence where a tag of the input starts and none of its bytes has been removed, the only match text
// that can occur there is that tag's own text; and every occurrence of a match text starts with an
// occurrence of the open text.
//
// The working text is the input minus deleted byte ranges. Each occurrence of the open text in it is
// either the start of an untouched tag (its text is known) or an "irregular" position: an open text
// elsewhere in the input, the start of a tag that lost bytes, or an open text that a deletion joined
// across its seam (found by looking |open| - 1 bytes to each side of every new seam; a later deletion
// between its bytes is seen at that later seam). A pass for a text T therefore checks only T's
// untouched tags and the irregular positions, compares the latter byte by byte against the text as
// it stood before the pass, and deletes the leftmost non-overlapping occurrences, as one scan of the
// working text would.
//
// Cost: O(n + m log m) for n bytes and m matches, plus per pass the number of irregular positions,
// which in model text is normally zero or a few. Model text that mentions the open text often
// (stray open texts) would make that m times the number of strays: so an irregular position whose
// byte after the open text is no match text's byte there rests ("dormant"), unchecked, until a
// deletion reaches that byte.
class IndexedRemoval {
public:
    IndexedRemoval(std::string_view text, std::span<const MatchSpan> matches, std::string_view open)
        : text_(text), open_(open) {
        std::unordered_map<std::string_view, std::size_t> ids;
        tags_.reserve(matches.size());
        passes_.reserve(matches.size());
        for (const MatchSpan& match : matches) {
            const auto [found, added] =
                ids.try_emplace(text.substr(match.begin, match.end - match.begin), texts_.size());
            if (added) {
                texts_.push_back(found->first);
                tags_of_text_.emplace_back();
            }
            tags_of_text_[found->second].push_back(tags_.size());
            if (match.end - match.begin > open.size()) {
                after_open_[static_cast<unsigned char>(text[match.begin + open.size()])] = true;
            }
            tags_.push_back(Tag{match.begin, match.end, State::Untouched});
            passes_.push_back(found->second);
        }
        std::size_t next_tag = 0;
        for (std::size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
            while (next_tag < tags_.size() && tags_[next_tag].begin < at) ++next_tag;
            if (next_tag == tags_.size() || tags_[next_tag].begin != at) irregular_.insert(at);
        }
    }

    std::string run() {
        for (const std::size_t text_id : passes_) pass(text_id);
        std::string out;
        std::size_t pos = 0;
        for (const auto& [begin, end] : deleted_) {
            out.append(text_.substr(pos, begin - pos));
            pos = end;
        }
        out.append(text_.substr(pos));
        return out;
    }

private:
    enum class State { Untouched, Damaged, Removed };
    struct Tag {
        std::size_t begin;
        std::size_t end;
        State state;
    };
    struct Occurrence {
        std::size_t begin;
        std::size_t end;  // one past its last byte, in input offsets
        std::optional<std::size_t> tag;
    };

    void pass(std::size_t text_id) {
        const std::string_view needle = texts_[text_id];
        std::vector<Occurrence> found;
        for (const std::size_t tag : tags_of_text_[text_id]) {
            if (tags_[tag].state == State::Untouched) found.push_back({tags_[tag].begin, tags_[tag].end, tag});
        }
        // Those not deleted now overlap one that is, so none stays untouched.
        tags_of_text_[text_id].clear();
        bool sorted = true;
        for (auto it = irregular_.begin(); it != irregular_.end();) {
            if (!alive(*it)) {
                it = irregular_.erase(it);
                continue;
            }
            if (!may_begin_match(*it)) {
                dormant_.insert(*it);
                it = irregular_.erase(it);
                continue;
            }
            if (const auto end = occurrence_end(*it, needle)) {
                found.push_back({*it, *end, std::nullopt});
                sorted = false;
            }
            ++it;
        }
        if (!sorted) std::ranges::sort(found, {}, &Occurrence::begin);
        std::size_t free_from = 0;
        for (const Occurrence& occurrence : found) {
            if (occurrence.begin < free_from) continue;
            free_from = occurrence.end;
            erase(occurrence);
        }
    }

    void erase(const Occurrence& occurrence) {
        delete_range(occurrence.begin, occurrence.end);
        if (occurrence.tag) tags_[*occurrence.tag].state = State::Removed;
        // Tags that lost bytes: their start may now begin some other occurrence.
        auto tag = std::ranges::partition_point(tags_, [&](const Tag& t) { return t.end <= occurrence.begin; });
        for (; tag != tags_.end() && tag->begin < occurrence.end; ++tag) {
            if (tag->state != State::Untouched) continue;
            tag->state = State::Damaged;
            if (alive(tag->begin)) irregular_.insert(tag->begin);
        }
        find_open_across_seam(occurrence.begin);
        wake_dormant_before(occurrence.begin);
    }

    // Merges [begin, end) into the deleted ranges, which stay disjoint and non-adjacent.
    void delete_range(std::size_t begin, std::size_t end) {
        auto it = deleted_.upper_bound(begin);
        if (it != deleted_.begin() && std::prev(it)->second >= begin) {
            --it;
            begin = it->first;
        }
        while (it != deleted_.end() && it->first <= end) {
            end = std::max(end, it->second);
            it = deleted_.erase(it);
        }
        deleted_.emplace(begin, end);
    }

    // The deleted range holding `pos`, if any.
    std::optional<std::pair<std::size_t, std::size_t>> gap_at(std::size_t pos) const {
        const auto it = deleted_.upper_bound(pos);
        if (it == deleted_.begin() || std::prev(it)->second <= pos) return std::nullopt;
        return *std::prev(it);
    }

    bool alive(std::size_t pos) const { return !gap_at(pos); }

    // End of an occurrence of `needle` in the working text starting at the live offset `pos`.
    std::optional<std::size_t> occurrence_end(std::size_t pos, std::string_view needle) const {
        auto next_gap = deleted_.upper_bound(pos);
        std::size_t matched = 0;
        while (matched < needle.size()) {
            const std::size_t run_end = next_gap == deleted_.end() ? text_.size() : next_gap->first;
            const std::size_t n = std::min(run_end - pos, needle.size() - matched);
            if (n == 0 || text_.substr(pos, n) != needle.substr(matched, n)) return std::nullopt;
            matched += n;
            pos += n;
            if (matched < needle.size() && pos == run_end && next_gap != deleted_.end()) {
                pos = next_gap->second;
                ++next_gap;
            }
        }
        return pos;
    }

    // Whether the live byte `open_.size()` bytes after the live offset `pos` is some match text's
    // byte there; without it no match text can occur at `pos`.
    bool may_begin_match(std::size_t pos) const {
        auto next_gap = deleted_.upper_bound(pos);
        std::size_t ahead = open_.size();
        for (;;) {
            const std::size_t run_end = next_gap == deleted_.end() ? text_.size() : next_gap->first;
            if (run_end - pos > ahead) return after_open_[static_cast<unsigned char>(text_[pos + ahead])];
            if (next_gap == deleted_.end()) return false;  // the text ends first
            ahead -= run_end - pos;
            pos = next_gap->second;
            ++next_gap;
        }
    }

    // A deletion starting at `seam` changes the byte after the open text of the last
    // `open_.size()` live offsets before it: those that rest are checked again.
    void wake_dormant_before(std::size_t seam) {
        std::size_t pos = seam;
        for (std::size_t k = 0; k < open_.size() && pos > 0 && !dormant_.empty(); ++k) {
            --pos;
            if (const auto gap = gap_at(pos)) {
                if (gap->first == 0) break;
                pos = gap->first - 1;
            }
            if (dormant_.erase(pos) != 0) irregular_.insert(pos);
        }
    }

    // Records open texts that the deletion starting at `seam` joined from bytes on both its sides.
    void find_open_across_seam(std::size_t seam) {
        const std::size_t reach = open_.size() - 1;
        if (reach == 0) return;
        std::vector<std::size_t> positions;  // live offsets around the seam, in text order
        for (std::size_t pos = seam; positions.size() < reach && pos > 0;) {
            --pos;
            if (const auto gap = gap_at(pos)) {
                if (gap->first == 0) break;
                pos = gap->first - 1;
            }
            positions.push_back(pos);
        }
        std::ranges::reverse(positions);
        const std::size_t left = positions.size();
        for (std::size_t pos = seam; positions.size() < left + reach;) {
            if (const auto gap = gap_at(pos)) pos = gap->second;
            if (pos >= text_.size()) break;
            positions.push_back(pos++);
        }
        std::string window;
        for (const std::size_t pos : positions) window += text_[pos];
        for (std::size_t k = 0; k < left; ++k) {
            if (window.compare(k, open_.size(), open_) == 0) irregular_.insert(positions[k]);
        }
    }

    std::string_view text_;
    std::string_view open_;
    std::vector<Tag> tags_;                                  // in text order
    std::vector<std::string_view> texts_;                    // distinct match texts
    std::vector<std::vector<std::size_t>> tags_of_text_;     // untouched candidates per text
    std::vector<std::size_t> passes_;                        // text of each match, in match order
    std::set<std::size_t> irregular_;
    std::set<std::size_t> dormant_;                          // irregular, unchecked until woken
    std::array<bool, 256> after_open_{};                     // bytes that follow the open text in a match text
    std::map<std::size_t, std::size_t> deleted_;             // begin -> end
};

}  // namespace

std::string remove_match_texts(std::string_view text, std::span<const MatchSpan> matches, std::string_view open_text) {
    if (matches.empty()) return std::string(text);
    if (open_text.empty() || matches.size() == 1) return remove_each_in_turn(text, matches);
    return IndexedRemoval(text, matches, open_text).run();
}

}  // namespace morvel::adapters::inline_xml_tools
