/*
 * Appends the opening fields of a JSON object; id and model go through the JSON string writer, but
 * `object` is copied raw, so it must need no escaping.
 */
#include "adapters/inline_xml_tools/stamp_source.hpp"

#include "json/value_writer.hpp"

namespace morvel::adapters::inline_xml_tools {

void write_stamped_head(std::string& out, const StampSource& stamps, std::string_view object, std::string_view model) {
    out += "{\"id\":";
    json::write_string(out, "chatcmpl-" + stamps.uuid());
    out += ",\"object\":\"";
    out += object;
    out += "\",\"created\":";
    out += std::to_string(stamps.seconds());
    out += ",\"model\":";
    json::write_string(out, model);
}

}  // namespace morvel::adapters::inline_xml_tools
