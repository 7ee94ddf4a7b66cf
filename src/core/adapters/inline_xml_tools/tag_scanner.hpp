// Tool-call tags in model text that arrives in pieces, one choice of a streamed answer at a time.
// Text is passed on as soon as it can no longer be part of a tag; from an open text on it is held
// while what follows can still become a complete tag, and a complete tag becomes a tool call. A
// tag reads as the tool-call pattern reads it (open text, white space, name="...", white space,
// id="...", white space, '>', body, close text), so the calls and the text passed on are those of
// extract_tool_calls on the whole text, however it was cut.
//
// Each byte is read once by the scan that is under way; an open text that turns out not to be a
// tag is passed on and the scan goes on from the byte after its start. Quotes and close texts are
// indexed as they are first found, so that a scan started again over held text finds them without
// reading those bytes once more.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/inline_xml_tools/extract.hpp"
#include "chat/records.hpp"

namespace morvel::adapters::inline_xml_tools {

class TagScanner {
public:
    // A tag whose close text has not arrived within this many bytes from the start of its open
    // text is passed on as text.
    static constexpr std::size_t kHoldLimit = 1 << 20;

    // The pattern must outlive the scanner.
    explicit TagScanner(const ToolCallPattern& pattern);

    // Appends `text`; appends to `content` the text that can no longer be part of a tag and to
    // `calls` the tags completed. Until settle(), the feed can be undone.
    void feed(std::string_view text, std::string& content, std::vector<chat::ToolCall>& calls);
    // Drops the bytes passed on (once they are at least half of those kept): feeds before it can
    // no longer be undone.
    void settle();
    // Passes on all held text (an unfinished tag is text) and starts afresh.
    void flush(std::string& content);
    bool holds_text() const { return begin_ != end(); }

    // Where the scanner stands, to go back to it after feeds since the last settle().
    struct Mark {
        std::size_t held, quotes, closes, quotes_scanned, closes_scanned;
        std::size_t begin, seek_from, at, matched, name_begin, name_end, id_begin, id_end, body_begin;
        int stage;
    };
    Mark mark() const;
    void undo(const Mark& mark);

private:
    // Where the scan stands: looking for an open text, or inside a tag at the open text at begin_.
    enum class Stage { Seek, SpaceBeforeName, Name, NameValue, SpaceBeforeId, Id, IdValue, SpaceBeforeEnd, Body };
    enum class Step { Pending, Fail, Done, Next };  // Next: the stage changed, read on

    Step advance(std::size_t limit);
    Step attribute(std::size_t limit, bool name);
    Step space(std::size_t limit, bool required, Stage next);
    Step literal(std::size_t limit, const std::string& expected, Stage next);
    Step value(std::size_t limit, std::size_t begin, std::size_t& value_end, Stage next);
    std::size_t next_quote(std::size_t from);
    std::size_t next_close(std::size_t from);
    void give_up();

    std::string_view text(std::size_t from, std::size_t to) const { return std::string_view(held_).substr(from - base_, to - from); }
    std::size_t end() const { return base_ + held_.size(); }

    const ToolCallPattern* pattern_;
    std::string name_literal_;  // the name attribute and '="'
    std::string id_literal_;    // the id attribute and '="'

    // Positions count the bytes fed since the scanner started; held_ holds those from base_ on.
    std::string held_;
    std::size_t base_ = 0;
    std::size_t begin_ = 0;      // the first byte not passed on
    std::size_t seek_from_ = 0;  // while seeking: no open text starts in [begin_, seek_from_)
    Stage stage_ = Stage::Seek;
    std::size_t at_ = 0;         // inside a tag: the next byte to read
    std::size_t matched_ = 0;    // bytes of the current literal or white-space run matched
    std::size_t name_begin_ = 0, name_end_ = 0, id_begin_ = 0, id_end_ = 0, body_begin_ = 0;

    std::vector<std::size_t> quotes_;  // positions of '"' in [.., quotes_scanned_), ascending
    std::size_t quotes_scanned_ = 0;
    std::vector<std::size_t> closes_;  // starts of close texts in [.., closes_scanned_), ascending
    std::size_t closes_scanned_ = 0;
};

}  // namespace morvel::adapters::inline_xml_tools
