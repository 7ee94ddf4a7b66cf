// Recognises inline tool-call tags in model text and turns them into tool calls. The pattern
// depends only on four profile strings, so it is compiled once per profile and shared read-only.
// Model text is untrusted: the engine (RE2) matches in linear time.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "chat/records.hpp"
#include "config/records.hpp"

namespace re2 { class RE2; }

namespace morvel::adapters::inline_xml_tools {

class ToolCallPattern {
public:
    explicit ToolCallPattern(const config::ToolFormatProfile& profile);
    ~ToolCallPattern();
    ToolCallPattern(const ToolCallPattern&) = delete;
    ToolCallPattern& operator=(const ToolCallPattern&) = delete;

    // Null when the pattern could not be compiled.
    const re2::RE2* regex() const { return regex_.get(); }
    // Whether both attribute names are plain (ASCII letters, digits, '_', '-', '.', ':'), which
    // makes a matched tag read in one way only.
    bool plain_names() const { return plain_names_; }
    // The literal open text, to skip the search when it cannot match.
    const std::string& open_text() const { return open_text_; }
    const std::string& close_text() const { return close_text_; }
    const std::string& name_attribute() const { return name_attribute_; }
    const std::string& id_attribute() const { return id_attribute_; }
    // The attribute names' lengths, to split a matched tag.
    std::size_t name_attribute_size() const { return name_attribute_.size(); }
    std::size_t id_attribute_size() const { return id_attribute_.size(); }

private:
    std::unique_ptr<re2::RE2> regex_;
    bool plain_names_;
    std::string open_text_;
    std::string close_text_;
    std::string name_attribute_;
    std::string id_attribute_;
};

struct Extraction {
    std::string content;                 // the remaining text, trimmed
    std::vector<chat::ToolCall> calls;   // in text order; type "function"
};

Extraction extract_tool_calls(std::string_view text, const ToolCallPattern& pattern);

}  // namespace morvel::adapters::inline_xml_tools
