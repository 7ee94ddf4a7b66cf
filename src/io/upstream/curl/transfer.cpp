#include "upstream/curl/transfer.hpp"

#include <climits>
#include <string_view>
#include <utility>

#include "text/ascii.hpp"
#include "upstream/curl/library.hpp"
#include "upstream/failure.hpp"
#include "upstream/curl/roots.hpp"
#include "upstream/upstream_log.hpp"

namespace morvel::upstream {

namespace {

using text::trim_blanks_and_line_ends;

// The kind of a transfer that curl ended with `code`, before or after the response head arrived.
std::string_view failure_kind(CURLcode code, bool head_received) {
    if (head_received) return body_error;
    if (code == CURLE_TOO_MANY_REDIRECTS) return redirect_error;
    return sending_error;
}

// Sets curl options one after the other and remembers the first refusal.
class Options {
public:
    explicit Options(CURL* easy) : easy_(easy) {}
    template <typename T>
    Options& set(CURLoption option, T value) {
        if (result_ == CURLE_OK) result_ = curl().easy_setopt(easy_, option, value);
        return *this;
    }
    CURLcode result() const { return result_; }

private:
    CURL* easy_;
    CURLcode result_ = CURLE_OK;
};

}  // namespace

std::shared_ptr<Transfer> Transfer::create(HandlePool::Handle easy, std::string url, Request request, const Hop& hop,
                                           const std::optional<std::string>& http_proxy, Roots* roots) {
    std::shared_ptr<Transfer> transfer(new Transfer());
    transfer->url_ = std::move(url);
    transfer->described_url_ = hop.described_url.empty() ? transfer->url_ : hop.described_url;
    transfer->easy_ = std::move(easy);
    if (!transfer->easy_ || !transfer->configure(std::move(request), hop, http_proxy, roots)) return nullptr;
    return transfer;
}

bool Transfer::configure(Request request, const Hop& hop, const std::optional<std::string>& http_proxy, Roots* roots) {
    body_ = std::move(request.body);

    const std::string content_type = request.json_body ? "Content-Type: application/json" : "Content-Type:";
    const std::string authorization =
        request.api_key && !request.api_key->empty() ? "Authorization: Bearer " + *request.api_key : "";
    // "Content-Type:" and "Expect:" remove the headers curl would add on its own.
    for (const std::string& line : {std::string("Accept: */*"), content_type, authorization, std::string("Expect:")}) {
        if (line.empty()) continue;
        curl_slist* extended = curl().slist_append(header_list_.get(), line.c_str());
        if (!extended) return false;
        header_list_.release();
        header_list_.reset(extended);
    }

    Options options(easy_.get());
    options.set(CURLOPT_URL, url_.c_str())
        .set(CURLOPT_PROTOCOLS_STR, "http,https")
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https")
        .set(CURLOPT_HTTPHEADER, header_list_.get())
        .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
        .set(CURLOPT_FOLLOWLOCATION, 1L)
        .set(CURLOPT_MAXREDIRS, hop.redirects_left)
        .set(CURLOPT_TCP_NODELAY, 1L)
        .set(CURLOPT_NOSIGNAL, 1L)
        // No time limit: curl's connect phase would otherwise give up after 300 seconds.
        .set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(INT_MAX))
        .set(CURLOPT_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_SSL_VERIFYHOST, 2L)
        // The system store is never read: every TLS context, the server's and an HTTPS proxy's,
        // gets the shared store of the embedded roots instead.
        .set(CURLOPT_CAINFO, static_cast<const char*>(nullptr))
        .set(CURLOPT_CAPATH, static_cast<const char*>(nullptr))
        .set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr))
        .set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr))
        .set(CURLOPT_SSL_CTX_FUNCTION, &install_roots)
        .set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(roots))
        .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
        .set(CURLOPT_ERRORBUFFER, error_text_.data())
        .set(CURLOPT_HEADERFUNCTION, &Transfer::header_callback)
        .set(CURLOPT_HEADERDATA, this)
        .set(CURLOPT_WRITEFUNCTION, &Transfer::write_callback)
        .set(CURLOPT_WRITEDATA, this);
    if (hop.get) {
        options.set(CURLOPT_HTTPGET, 1L);
    } else {
        options.set(CURLOPT_POST, 1L)
            .set(CURLOPT_POSTFIELDS, body_.data())
            .set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.size()));
    }
    if (http_proxy && url_.starts_with("http:")) options.set(CURLOPT_PROXY, http_proxy->c_str());
    if (options.result() != CURLE_OK) {
        upstream_log().debug("upstream request not built: {}", curl().easy_strerror(options.result()));
        return false;
    }
    return true;
}

size_t Transfer::header_callback(char* data, size_t, size_t count, void* self) {
    static_cast<Transfer*>(self)->header_line(std::string_view(data, count));
    return count;
}

size_t Transfer::write_callback(char* data, size_t, size_t count, void* self) {
    return static_cast<Transfer*>(self)->write(std::string_view(data, count));
}

void Transfer::header_line(std::string_view line) {
    if (head_sent_) return;  // trailers of a chunked body
    if (line.starts_with("HTTP/")) {  // a new head: an interim answer or a redirect came before
        fields_.clear();
        head_has_location_ = false;
        return;
    }
    if (trim_blanks_and_line_ends(line).empty()) {
        long status = 0;
        curl().easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
        // Interim answers and redirects that curl follows are not the answer; a redirect curl
        // does not follow is sent once its body starts or the transfer ends.
        const bool followed = status >= 300 && status < 400 && head_has_location_;
        if (status >= 200 && !followed) send_head();
        return;
    }
    if ((line.front() == ' ' || line.front() == '\t') && !fields_.empty()) {
        fields_.back().second += ' ';  // a folded continuation of the previous field
        fields_.back().second += trim_blanks_and_line_ends(line);
        return;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const auto name = trim_blanks_and_line_ends(line.substr(0, colon));
    if (http::same_field_name(name, "location")) head_has_location_ = true;
    fields_.emplace_back(name, trim_blanks_and_line_ends(line.substr(colon + 1)));
}

size_t Transfer::write(std::string_view data) {
    send_head();
    if (buffered_ >= buffered_body_bound) {
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;  // curl keeps the bytes and offers them again on resume
    }
    chunks_.emplace_back(data);
    news_ = true;
    buffered_ += data.size();
    return data.size();
}

void Transfer::send_head() {
    if (head_sent_) return;
    head_sent_ = true;
    long status = 0;
    curl().easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    Head head{static_cast<unsigned>(status), {}};
    for (auto& [name, value] : fields_) head.headers.add(std::move(name), std::move(value));
    head_ready_ = std::move(head);
    news_ = true;
}

void Transfer::finish(CURLcode code) {
    std::optional<std::string> failure;
    if (code != CURLE_OK) {
        failure = describe_failure(failure_kind(code, head_sent_), described_url_);
        upstream_log().debug("{}: {}", *failure, error_text_[0] != '\0' ? error_text_.data() : curl().easy_strerror(code));
    }
    if (failure && !head_sent_) {  // no answer, so no body either
        head_sent_ = true;
        ended_ = true;
        head_ready_ = HeadResult(std::unexpected(std::move(*failure)));
        news_ = true;
        return;
    }
    send_head();  // an answer without body bytes
    ended_ = true;
    failure_ = std::move(failure);
    news_ = true;
}

void Transfer::deliver(bool& resume) {
    // A consumer that comes later takes what is there itself: only what arrived since the last
    // call needs handing over.
    if (!news_) return;
    news_ = false;
    if (head_ready_) {
        std::exchange(head_waiter_, nullptr)(std::move(*head_ready_));
        head_ready_.reset();
    }
    if (!chunk_waiter_) return;
    std::optional<ChunkResult> item = take(resume);
    if (!item) return;
    std::exchange(chunk_waiter_, nullptr)(std::move(*item));
}

std::optional<ChunkResult> Transfer::take(bool& resume) {
    if (!chunks_.empty()) {
        std::string chunk = std::move(chunks_.front());
        chunks_.pop_front();
        buffered_ -= chunk.size();
        if (paused_ && buffered_ < buffered_body_bound) {
            paused_ = false;
            resume = true;
        }
        return ChunkResult(Chunk{std::move(chunk)});
    }
    if (!ended_) return std::nullopt;
    if (failure_) return ChunkResult(std::unexpected(*failure_));
    return ChunkResult(Chunk{.end = true});
}

void Transfer::park(Waiter<ChunkResult> waiter, bool& resume) {
    std::optional<ChunkResult> item = take(resume);
    if (!item) {
        chunk_waiter_ = std::move(waiter);
        return;
    }
    waiter(std::move(*item));
}

}  // namespace morvel::upstream
