// Where the tool-call tags of a streamed answer are looked for: in each event's delta alone, or in
// the text of each choice across events. A profile's `streamedToolCalls` decides it, once, when
// the catalogue is built.
#pragma once

#include "config/records.hpp"

namespace morvel::adapters::inline_xml_tools {

enum class StreamedToolCalls { PerEvent, AcrossEvents };

// "across-events", compared exactly; any other text means per event.
inline StreamedToolCalls streamed_tool_calls(const config::ToolFormatProfile& profile) {
    return profile.streamed_tool_calls == "across-events" ? StreamedToolCalls::AcrossEvents
                                                          : StreamedToolCalls::PerEvent;
}

}  // namespace morvel::adapters::inline_xml_tools
