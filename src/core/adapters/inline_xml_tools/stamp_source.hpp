// What the adapter writes afresh each time: the id of a completion object it builds itself
// ("chatcmpl-" and a UUID) and its creation time, and the id of a tool result that came without
// one. The caller gives the sources: the core reads no clock and no random generator, so that the
// same input and sources give the same bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace morvel::adapters::inline_xml_tools {

struct StampSource {
    std::function<std::string()> uuid;       // a fresh random version-4 UUID
    std::function<std::uint64_t()> seconds;  // now, in whole seconds since the Unix epoch
};

// Appends the head of an object of the adapter's own, without its closing brace:
// {"id":"chatcmpl-{uuid}","object":"{object}","created":{seconds},"model":{model}
void write_stamped_head(std::string& out, const StampSource& stamps, std::string_view object, std::string_view model);

}  // namespace morvel::adapters::inline_xml_tools
