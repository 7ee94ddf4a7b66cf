// Where in its exchange an upstream request sent by curl begins: the shared client follows the
// redirects among plain-http addresses itself and hands the rest of an exchange to curl.
#pragma once

#include <string>

namespace morvel::upstream {

// Redirects an exchange follows at most.
inline constexpr long redirects_bound = 10;

// Where in its exchange a transfer begins. One that takes over an exchange after redirects sends
// GET when a redirect turned the POST into one, follows only the redirects that are left, and
// describes failures with the address the exchange began with.
struct Hop {
    bool get = false;
    long redirects_left = redirects_bound;
    std::string described_url;  // empty: the transfer's own address
};

}  // namespace morvel::upstream
