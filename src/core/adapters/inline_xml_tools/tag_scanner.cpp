/*
 * Finds tool-call tags with a resumable state machine over one growing buffer, held_. feed() looks
 * for the open text, then advance() steps through the tag's stages until the tag is complete,
 * refused or short of bytes. Positions are absolute stream offsets, so base_ is subtracted to
 * index held_. Between calls of settle() the buffer and the quote and close indexes only grow,
 * which lets undo() restore a mark by cutting them back.
 */
#include "adapters/inline_xml_tools/tag_scanner.hpp"

#include <algorithm>
#include <cstring>

#include "text/trim.hpp"

namespace morvel::adapters::inline_xml_tools {
namespace {

// Whether `text` ends inside the UTF-8 sequence that it starts with, so that more bytes decide
// what character it is.
bool ends_in_sequence(std::string_view text) {
    // `text` must not be empty. The bytes E2 80 give length 3 against size 2, so the answer is
    // true.
    const auto lead = static_cast<unsigned char>(text.front());
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return text.size() < length;
}

}  // namespace

TagScanner::TagScanner(const ToolCallPattern& pattern)
    : pattern_(&pattern),
      name_literal_(pattern.name_attribute() + "=\""),
      id_literal_(pattern.id_attribute() + "=\"") {}

void TagScanner::feed(std::string_view text, std::string& content, std::vector<chat::ToolCall>& calls) {
    if (pattern_->regex() == nullptr) {  // no tag can be recognised
        content.append(text);
        return;
    }
    held_.append(text);
    const std::string& open = pattern_->open_text();
    for (;;) {
        if (stage_ == Stage::Seek) {
            const std::size_t found = held_.find(open, seek_from_ - base_);
            if (found == std::string::npos) {
                // Keep the longest tail that may still become the open text.
                std::size_t keep = std::min(open.empty() ? 0 : open.size() - 1, end() - begin_);
                while (keep > 0 && !std::string_view(held_).ends_with(std::string_view(open).substr(0, keep))) --keep;
                // With open text "<call" and held text "a<ca", keep falls from 4 to 3: "a" is
                // passed on and "<ca" waits for more bytes.
                content.append(this->text(begin_, end() - keep));
                begin_ = end() - keep;
                seek_from_ = begin_;
                return;
            }
            content.append(this->text(begin_, base_ + found));
            begin_ = base_ + found;
            at_ = begin_ + open.size();
            matched_ = 0;
            stage_ = Stage::SpaceBeforeName;
        }
        // The window is capped even when more bytes are already held, so an overlong tag is
        // refused whether it came in one feed or in many.
        const std::size_t limit = std::min(end(), begin_ + kHoldLimit);
        switch (advance(limit)) {
        case Step::Pending:
            // stage_, at_ and matched_ keep their values, so the next feed resumes in the middle
            // of a literal or white-space run.
            if (end() < begin_ + kHoldLimit) return;
            give_up();  // the close text did not come in time
            break;
        case Step::Fail:
            give_up();
            break;
        case Step::Done: {
            const std::string_view arguments =
                text::trim(this->text(body_begin_, at_ - pattern_->close_text().size()));
            // The parts are copied because the views point into held_, which later feeds may move.
            // A body of nothing but white space becomes "{}".
            calls.push_back(chat::ToolCall{
                .id = std::string(this->text(id_begin_, id_end_)),
                .type = "function",
                .function = {.name = std::string(this->text(name_begin_, name_end_)),
                             .arguments = arguments.empty() ? std::string("{}") : std::string(arguments)},
            });
            begin_ = at_;
            seek_from_ = at_;
            stage_ = Stage::Seek;
            break;
        }
        case Step::Next:
            break;  // advance() never ends on it
        }
    }
}

// With everything passed on, settle() empties held_ and both indexes. at_ and matched_ need no
// reset, since feed() sets them at the next open text.
void TagScanner::flush(std::string& content) {
    content.append(text(begin_, end()));
    begin_ = end();
    seek_from_ = begin_;
    stage_ = Stage::Seek;
    settle();
}

// Sizes are enough for the buffer and the indexes, as feeds only append to them. base_ is left out
// because only settle() changes it.
TagScanner::Mark TagScanner::mark() const {
    return {held_.size(), quotes_.size(), closes_.size(), quotes_scanned_, closes_scanned_, begin_, seek_from_, at_,
            matched_, name_begin_, name_end_, id_begin_, id_end_, body_begin_, static_cast<int>(stage_)};
}

// Restores the scanner alone: what the undone feeds appended to `content` and `calls` is for the
// caller to take back.
void TagScanner::undo(const Mark& mark) {
    held_.resize(mark.held);
    quotes_.resize(mark.quotes);
    closes_.resize(mark.closes);
    quotes_scanned_ = mark.quotes_scanned;
    closes_scanned_ = mark.closes_scanned;
    begin_ = mark.begin;
    seek_from_ = mark.seek_from;
    at_ = mark.at;
    matched_ = mark.matched;
    name_begin_ = mark.name_begin;
    name_end_ = mark.name_end;
    id_begin_ = mark.id_begin;
    id_end_ = mark.id_end;
    body_begin_ = mark.body_begin;
    stage_ = static_cast<Stage>(mark.stage);
}

TagScanner::Step TagScanner::advance(std::size_t limit) {
    for (;;) {
        Step step = Step::Fail;
        switch (stage_) {
        case Stage::Seek:
            return Step::Fail;
        case Stage::SpaceBeforeName:
        case Stage::Name:
        case Stage::NameValue:
        case Stage::SpaceBeforeId:
        case Stage::Id:
        case Stage::IdValue:
            // The comparison relies on the order of Stage, where the name stages come before the
            // id stages.
            step = attribute(limit, stage_ <= Stage::NameValue);
            break;
        case Stage::SpaceBeforeEnd:
            step = space(limit, false, Stage::Body);
            if (step == Step::Next) {
                // space() returns Next only with an unread byte at at_, so this index is within
                // held_.
                if (held_[at_ - base_] != '>') return Step::Fail;
                body_begin_ = ++at_;
            }
            break;
        case Stage::Body: {
            const std::size_t close = next_close(body_begin_);
            // The second test matters only at the cap: with begin_ at 0, a 12-byte close text at
            // 1048570 ends at 1048582, past 1048576, so feed() gives the tag up.
            if (close == std::string::npos || close + pattern_->close_text().size() > limit) return Step::Pending;
            at_ = close + pattern_->close_text().size();
            return Step::Done;
        }
        }
        if (step != Step::Next) return step;
    }
}

// The name attribute or the id attribute, in its three stages: the white space before it, its name
// with '="', and its value up to the next quote.
TagScanner::Step TagScanner::attribute(std::size_t limit, bool name) {
    const Stage space = name ? Stage::SpaceBeforeName : Stage::SpaceBeforeId;
    const Stage literal = name ? Stage::Name : Stage::Id;
    const Stage value = name ? Stage::NameValue : Stage::IdValue;
    std::size_t& begin = name ? name_begin_ : id_begin_;
    // The local names hide the member functions, hence `this->`.
    if (stage_ == space) return this->space(limit, true, literal);
    if (stage_ == literal) {
        const Step step = this->literal(limit, name ? name_literal_ : id_literal_, value);
        if (step == Step::Next) begin = at_;
        return step;
    }
    return this->value(limit, begin, name ? name_end_ : id_end_, name ? Stage::SpaceBeforeId : Stage::SpaceBeforeEnd);
}

// A run of white space; on the first other byte the scan goes on at `next`.
TagScanner::Step TagScanner::space(std::size_t limit, bool required, Stage next) {
    for (;;) {
        if (at_ == limit) return Step::Pending;
        const std::string_view rest = text(at_, limit);
        const std::size_t length = text::white_space_at(rest, 0);
        if (length == 0) {
            // A character cut by the end of a feed can't be judged yet; failing here would make
            // the result depend on the cut.
            if (ends_in_sequence(rest)) return Step::Pending;
            // matched_ survives a Pending return, so white space that ended one feed still counts
            // in the next.
            if (required && matched_ == 0) return Step::Fail;
            // literal() uses matched_ as its offset into the expected text, so it must start from
            // 0.
            matched_ = 0;
            stage_ = next;
            return Step::Next;
        }
        at_ += length;
        ++matched_;
    }
}

TagScanner::Step TagScanner::literal(std::size_t limit, const std::string& expected, Stage next) {
    // For a 6-byte literal with 2 bytes matched and 3 available, n is 3; matched_ becomes 5 and
    // the step stays Pending. A mismatch fails at once, without waiting for the rest.
    const std::size_t n = std::min(expected.size() - matched_, limit - at_);
    if (text(at_, at_ + n) != std::string_view(expected).substr(matched_, n)) return Step::Fail;
    at_ += n;
    matched_ += n;
    if (matched_ < expected.size()) return Step::Pending;
    matched_ = 0;
    stage_ = next;
    return Step::Next;
}

// An attribute value: one or more bytes up to the next quote.
TagScanner::Step TagScanner::value(std::size_t limit, std::size_t begin, std::size_t& value_end, Stage next) {
    // Each retry asks again from the value's first byte, which is cheap because next_quote() reads
    // only bytes not yet indexed.
    const std::size_t quote = next_quote(begin);
    if (quote == std::string::npos || quote >= limit) return Step::Pending;
    if (quote == begin) return Step::Fail;
    value_end = quote;
    at_ = quote + 1;
    stage_ = next;
    return Step::Next;
}

// Indexes all quotes up to end(), even past the caller's limit, so value() has to compare the
// result with its limit.
std::size_t TagScanner::next_quote(std::size_t from) {
    // Bytes before begin_ are never asked about again.
    for (std::size_t at = std::max(quotes_scanned_, begin_); at < end();) {
        const char* start = held_.data() + (at - base_);
        const void* quote = std::memchr(start, '"', end() - at);
        if (quote == nullptr) break;
        at += static_cast<const char*>(quote) - start;
        quotes_.push_back(at++);
    }
    quotes_scanned_ = end();
    const auto found = std::ranges::lower_bound(quotes_, from);
    return found == quotes_.end() ? std::string::npos : *found;
}

// closes_scanned_ stops short of the end: with a 7-byte close text and end() at 100 it becomes 94,
// as a close text starting there still lacks a byte. The next search starts there, so none is
// missed or indexed twice.
std::size_t TagScanner::next_close(std::size_t from) {
    const std::string& close = pattern_->close_text();
    if (close.empty()) return from;
    const std::size_t start = std::max(closes_scanned_, begin_);
    // `at` is an offset into held_ here, not a stream position. Stepping by one byte also indexes
    // overlapping close texts.
    for (std::size_t at = held_.find(close, start - base_); at != std::string::npos; at = held_.find(close, at + 1)) {
        closes_.push_back(base_ + at);
    }
    // A close text may yet begin in the last bytes.
    if (end() >= close.size()) closes_scanned_ = std::max(start, end() - close.size() + 1);
    const auto found = std::ranges::lower_bound(closes_, from);
    return found == closes_.end() ? std::string::npos : *found;
}

// The open text at begin_ is no tag: it is passed on, and the search goes on from its next byte.
void TagScanner::give_up() {
    stage_ = Stage::Seek;
    // begin_ stays, so the refused bytes reach `content` through the next search in feed(), which
    // can also find an open text inside them.
    seek_from_ = begin_ + 1;
}

void TagScanner::settle() {
    const std::size_t passed = begin_ - base_;
    // Waiting until at least half is passed keeps the move cheap: with 600 of 1000 bytes passed,
    // 400 are moved; with 300 passed, nothing happens.
    if (passed == 0 || passed < held_.size() - passed) return;
    held_.erase(0, passed);
    // base_ must change before the indexes are pruned, as the predicates compare against it. The
    // remaining positions are absolute and stay valid.
    base_ = begin_;
    std::erase_if(quotes_, [&](std::size_t at) { return at < base_; });
    std::erase_if(closes_, [&](std::size_t at) { return at < base_; });
}

}  // namespace morvel::adapters::inline_xml_tools
