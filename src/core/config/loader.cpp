/*
 * Chains the read, encoding and parse steps for the file, records a failure and falls through to
 * the inline text, whose own failure leaves the default document.
 */
#include "config/loader.hpp"

#include "config/parse.hpp"
#include "text/utf8.hpp"

namespace morvel::config {

LoadedConfig choose_config(const ConfigSources& sources, const ReadFile& read_file) {
    LoadedConfig loaded;
    if (sources.path) {
        const std::string& path = *sources.path;
        auto contents = read_file(path);
        // An encoding failure is turned into a read failure, so one branch below reports both and
        // the parser does not see such bytes.
        if (contents && !text::is_valid_utf8(*contents)) {
            contents = std::unexpected(std::string("stream did not contain valid UTF-8"));
        }
        if (!contents) {
            loaded.errors.push_back("failed to read config at " + path + ": " + contents.error());
        } else if (auto document = parse_proxy_config(*contents)) {
            loaded.document = std::move(*document);
            return loaded;
        } else {
            loaded.errors.push_back("invalid config at " + path + ": " + document.error().text());
        }
    }
    // Unset inline text parses as an empty object and adds no error.
    if (auto document = parse_proxy_config(sources.inline_text.value_or("{}"))) {
        loaded.document = std::move(*document);
    } else {
        loaded.errors.push_back("invalid AI_MORVEL_CONFIG json: " + document.error().text());
    }
    return loaded;
}

}  // namespace morvel::config
