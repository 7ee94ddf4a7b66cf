// Which configuration document counts at start-up: the file named by the path variable when it
// can be read and parsed, else the inline text, else the empty document. The decision is pure:
// the caller passes the two environment values and a way to read a file, and logs the returned
// error texts in order; nothing here stops the service (contract: configuration problems never
// stop the service).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "config/records.hpp"

namespace morvel::config {

struct ConfigSources {
    std::optional<std::string> path;         // AI_MORVEL_CONFIG_PATH; unset when not valid Unicode
    std::optional<std::string> inline_text;  // AI_MORVEL_CONFIG; unset when not valid Unicode
};

// The file's bytes, or the system's description of why it could not be read.
using ReadFile = std::function<std::expected<std::string, std::string>(const std::string& path)>;

struct LoadedConfig {
    ProxyConfigPayload document;
    std::vector<std::string> errors;  // error events, in the order they happened
};

LoadedConfig choose_config(const ConfigSources& sources, const ReadFile& read_file);

}  // namespace morvel::config
