#include "service/load_config.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

#include "config/loader.hpp"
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

// The file's bytes, or the system's description of why it could not be read.
std::expected<std::string, std::string> read_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::system_category().message(errno));
    std::string content;
    char buffer[65536];
    while (true) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(std::system_category().message(error));
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
}

}  // namespace

config::ProxyConfigPayload load_config() {
    const config::ConfigSources sources{read_env("AI_MORVEL_CONFIG_PATH"), read_env("AI_MORVEL_CONFIG")};
    config::LoadedConfig loaded = config::choose_config(sources, read_file);
    for (const std::string& error : loaded.errors) {
        log::event(log::logger(log::kService), spdlog::level::err, {}, error);
    }
    return std::move(loaded.document);
}

}  // namespace morvel::service
