#include "service/load_config.hpp"

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "config/parse.hpp"
#include "log/output.hpp"
#include "text/utf8.hpp"

namespace morvel::service {
namespace {

// The variable's value; an unset variable or one that is not valid UTF-8 counts as unset.
std::optional<std::string> read_env(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
}

// The whole file as UTF-8 text, or the system's description of why it could not be read.
std::expected<std::string, std::string> read_text_file(const std::string& path) {
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    if (!file) return std::unexpected(std::system_category().message(errno != 0 ? errno : ENOENT));
    std::ostringstream content;
    content << file.rdbuf();
    if (file.bad()) return std::unexpected(std::system_category().message(errno != 0 ? errno : EIO));
    std::string text = std::move(content).str();
    if (!text::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return text;
}

void report(const std::string& message) {
    log::event(log::logger(log::kService), spdlog::level::err, {}, message);
}

}  // namespace

config::ProxyConfigPayload load_config() {
    if (const auto path = read_env("AI_MORVEL_CONFIG_PATH")) {
        const auto text = read_text_file(*path);
        if (!text) {
            report("failed to read config at " + *path + ": " + text.error());
        } else if (auto document = config::parse_proxy_config(*text)) {
            return *std::move(document);
        } else {
            report("invalid config at " + *path + ": " + document.error().text());
        }
    }
    const std::string inline_text = read_env("AI_MORVEL_CONFIG").value_or("{}");
    auto document = config::parse_proxy_config(inline_text);
    if (document) return *std::move(document);
    report("invalid AI_MORVEL_CONFIG json: " + document.error().text());
    return {};
}

}  // namespace morvel::service
