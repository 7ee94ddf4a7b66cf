// The edit of a streamed answer's events when tool-call tags may span events. Each choice (told
// apart by its "index") has its own text scanner: a delta's "content" becomes the text passed on in
// that event, a tag completed in it becomes one of its "tool_calls" (numbered across the stream),
// a finish reason passes on what is still held and turns "stop" into "tool_calls" once the choice
// made a call. Events are never held back, only text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "adapters/inline_xml_tools/stamp_source.hpp"
#include "adapters/inline_xml_tools/tag_scanner.hpp"

namespace morvel::adapters::inline_xml_tools {

// What one element of an event's "choices" holds and how it is to be written. Of equal keys the
// last counts, as the writer keeps only the last.
struct ChoiceEdit {
    enum class Finish { None, Stop, Other };  // None: absent or null
    enum class Delta { None, Object, Other };

    // Read from the event.
    std::string index = "0";
    Delta delta = Delta::None;
    std::size_t deltas = 0;  // "delta" members; the last is edited
    std::optional<std::string> content;  // the last delta's "content", when a string
    Finish finish = Finish::None;

    // Decided.
    bool new_content = false;  // the delta's "content" becomes `passed_on`
    bool add_delta = false;    // a delta {"content": passed_on} is added
    std::string passed_on;
    std::vector<chat::ToolCall> calls;
    std::size_t first_call = 0;
    bool stop_to_tool_calls = false;
};

class AcrossEvents {
public:
    // The pattern must outlive this.
    explicit AcrossEvents(const ToolCallPattern& pattern) : pattern_(&pattern) {}

    // Appends `data`, one JSON document, edited and in compact form with keys in order. Appends
    // nothing and returns false when it is not JSON.
    bool write_edited(std::string& out, std::string_view data);
    // Appends one chunk of our own per choice that still holds text, with that text as content.
    void write_held(std::string& out, std::string_view model, const StampSource& stamps);

private:
    struct Choice {
        std::string index;  // the JSON text of its "index"
        TagScanner scanner;
        std::size_t calls = 0;  // made so far in the stream
    };
    // Writes the event as it reads it, feeding each delta's content as it comes: for events with no
    // key repeated, each choice's index before its delta, and no finish reason, as a token's are.
    // Any other event is left to the two passes: what this one fed is undone, nothing is written,
    // and it returns false (also for text that is not JSON).
    bool write_in_one_pass(std::string& out, std::string_view data);
    Choice& choice(std::string_view index);
    bool holds_text() const;
    bool made_calls() const;

    const ToolCallPattern* pattern_;
    std::vector<Choice> choices_;  // in order of first appearance
    std::vector<ChoiceEdit> edits_;  // of the event at hand; kept for its room
    struct Fed {
        std::size_t choice;  // in choices_
        TagScanner::Mark mark;
        std::size_t calls;
    };
    std::vector<Fed> fed_;  // by the one pass over the event at hand
};

}  // namespace morvel::adapters::inline_xml_tools
