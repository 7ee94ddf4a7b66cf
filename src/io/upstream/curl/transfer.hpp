// One upstream exchange on its way through the driver: the easy handle with the request it
// sends, the response head as it arrives, and the body chunks that wait for their consumer.
// The driver (callbacks, `finish`, `deliver`) and the consumer (`take`, `park`) are on the same
// worker thread. What curl produces is only recorded while it works; `deliver` hands it to the waiting consumer
// afterwards, so that a head, its body and its end that arrive together wake the consumer once.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>

#include "upstream/curl/library.hpp"

#include "http/message.hpp"
#include "upstream/client.hpp"
#include "upstream/curl/hop.hpp"
#include "upstream/curl/handles.hpp"
#include "upstream/curl/roots.hpp"
#include "upstream/curl/waiter.hpp"

namespace morvel::upstream {

struct Head {
    unsigned status = 0;
    http::Headers headers;
};

using HeadResult = std::expected<Head, std::string>;

// Body bytes held for a consumer that is behind; past this the transfer pauses.
inline constexpr std::size_t buffered_body_bound = 64 * 1024;

class Transfer {
public:
    // `easy` set up for sending `request` to `url` (already checked and normalised) as `hop`
    // says; nothing when there is no handle or curl refuses the settings. `http_proxy` overrides
    // the proxy of plain-http targets; `roots` are the only trusted roots of its TLS connections
    // and must outlive the transfer.
    static std::shared_ptr<Transfer> create(HandlePool::Handle easy, std::string url, Request request, const Hop& hop,
                                            const std::optional<std::string>& http_proxy, Roots* roots);

    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    CURL* easy() const { return easy_.get(); }

    // Receives the head, or the failure before it; set before the transfer starts.
    void on_head(Waiter<HeadResult> waiter) { head_waiter_ = std::move(waiter); }

    // The next chunk, the end, or the failure when one of them is ready. `resume` is set when
    // the transfer was paused and now has room again.
    std::optional<ChunkResult> take(bool& resume);
    // Hands the next item to `waiter` now if ready, otherwise when it arrives; sets `resume` as
    // `take` does.
    void park(Waiter<ChunkResult> waiter, bool& resume);
    // Whether curl has finished with this transfer.
    bool complete() const { return ended_; }

    // The transfer has ended with `code` (CURLE_OK for a whole answer).
    void finish(CURLcode code);
    // Hands the head, and then the next item to a parked consumer, when they are ready; sets
    // `resume` as `take` does.
    void deliver(bool& resume);

private:
    struct ListDeleter {
        void operator()(curl_slist* list) const { curl().slist_free_all(list); }
    };

    Transfer() = default;
    bool configure(Request request, const Hop& hop, const std::optional<std::string>& http_proxy, Roots* roots);

    static size_t header_callback(char* data, size_t size, size_t count, void* self);
    static size_t write_callback(char* data, size_t size, size_t count, void* self);
    void header_line(std::string_view line);
    size_t write(std::string_view data);
    void send_head();

    HandlePool::Handle easy_;  // released last: it refers to the members below
    std::unique_ptr<curl_slist, ListDeleter> header_list_;
    std::string url_;
    std::string described_url_;  // in failure descriptions
    std::string body_;  // curl sends it from here without a copy
    std::array<char, CURL_ERROR_SIZE> error_text_{};

    std::vector<std::pair<std::string, std::string>> fields_;  // of the head being received
    bool head_has_location_ = false;
    bool head_sent_ = false;
    std::optional<HeadResult> head_ready_;  // sent, not yet delivered
    Waiter<HeadResult> head_waiter_;
    bool news_ = false;  // curl produced something since the last `deliver`
    std::deque<std::string> chunks_;
    std::size_t buffered_ = 0;
    bool paused_ = false;
    bool ended_ = false;
    std::optional<std::string> failure_;
    Waiter<ChunkResult> chunk_waiter_;
};

}  // namespace morvel::upstream
