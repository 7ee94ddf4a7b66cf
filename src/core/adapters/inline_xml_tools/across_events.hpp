// The edit of a streamed answer's events when tool-call tags may span events. Each choice (told
// apart by its "index") has its own text scanner: a delta's "content" becomes the text passed on in
// that event, a tag completed in it becomes one of its "tool_calls" (numbered across the stream),
// a finish reason passes on what is still held and turns "stop" into "tool_calls" once the choice
// made a call. Events are never held back, only text.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "adapters/inline_xml_tools/tag_scanner.hpp"

namespace morvel::adapters::inline_xml_tools {

class AcrossEvents {
public:
    // The pattern must outlive this.
    explicit AcrossEvents(const ToolCallPattern& pattern) : pattern_(&pattern) {}

    // Appends `data`, one JSON document, edited and in compact form with keys in order. Appends
    // nothing and returns false when it is not JSON.
    bool write_edited(std::string& out, std::string_view data);
    // Appends one chunk of our own per choice that still holds text, with that text as content.
    void write_held(std::string& out, std::string_view model);

private:
    struct Choice {
        std::string index;  // the JSON text of its "index"
        TagScanner scanner;
        std::size_t calls = 0;  // made so far in the stream
    };
    Choice& choice(std::string_view index);
    bool holds_text() const;
    bool made_calls() const;

    const ToolCallPattern* pattern_;
    std::vector<Choice> choices_;  // in order of first appearance
};

}  // namespace morvel::adapters::inline_xml_tools
