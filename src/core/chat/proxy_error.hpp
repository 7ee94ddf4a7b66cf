// The error of one chat request after its body has been decoded; every kind becomes a 502 answer
// whose body is the error shown by its kind's template.
#pragma once

#include <string>

namespace morvel::chat {

struct ProxyError {
    enum class Kind { Upstream, Message };

    Kind kind;
    std::string text;

    static ProxyError upstream(std::string description) { return {Kind::Upstream, std::move(description)}; }
    static ProxyError message(std::string finished_text) { return {Kind::Message, std::move(finished_text)}; }

    // "upstream HTTP error: {}", or the message as it is.
    std::string display() const {
        switch (kind) {
            case Kind::Upstream: return "upstream HTTP error: " + text;
            case Kind::Message: return text;
        }
        return text;
    }
};

}  // namespace morvel::chat
