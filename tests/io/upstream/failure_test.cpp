#include <gtest/gtest.h>

#include "upstream/failure.hpp"

namespace morvel::upstream {
namespace {

TEST(FailureDescription, NamesTheUrlWithoutItsPassword) {
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:1/v1/chat/completions", "http://127.0.0.1:1/v1/chat/completions"},
        {"http://user:secret@127.0.0.1:1/v1?key=k", "http://user:***@127.0.0.1:1/v1?key=k"},
        {"https://u:p:q@host/", "https://u:***@host/"},
        {"https://u:p%40x@host/a@b", "https://u:***@host/a@b"},
        {"https://user@host/", "https://user@host/"},
        {"http://host/a:b@c", "http://host/a:b@c"},
        {"http://host?x=a:b@c", "http://host?x=a:b@c"},
        {"https://:p@host", "https://:***@host"},
        {"not a url", "not a url"},
    };
    for (const auto& [url, shown] : cases) {
        EXPECT_EQ(describe_failure(sending_error, url), std::string("error sending request for url (") + shown + ")") << url;
    }
}

}  // namespace
}  // namespace morvel::upstream
