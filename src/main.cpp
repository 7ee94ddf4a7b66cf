// Process entry: start-up in the order the service needs. There is no orderly stop: the process
// runs until the operating system ends it.
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

#include <boost/asio/signal_set.hpp>
#endif

#include "config/catalogue.hpp"
#include "http/body_limit.hpp"
#include "http/port.hpp"
#include "http/server.hpp"
#include "log/fatal.hpp"
#include "log/filter.hpp"
#include "log/output.hpp"
#include "service/load_config.hpp"
#include "service/routes.hpp"
#include "service/state.hpp"
#include "upstream/client.hpp"

namespace asio = boost::asio;
using namespace morvel;

namespace {

std::string describe(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown failure";
    }
}

// The cores this process may run on (its CPU affinity, as taskset or a container's cpuset limits
// it), or the machine's count where the affinity cannot be read.
unsigned usable_cores() {
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) return static_cast<unsigned>(CPU_COUNT(&allowed));
    return std::thread::hardware_concurrency();
}

// The soft limit on open descriptors raised to the hard one, as common server run times do: a shell's
// default soft limit (often 1,024) is no bound on the connections of a service. Failing to raise
// it leaves it as it was.
void raise_descriptor_limit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
}

#if defined(MORVEL_TEST_HOOKS)
// Test builds only: MORVEL_TEST_IDLE_DIVISOR, a whole number from 1 on, divides the idle limits of
// connections, so that tests can wait them out; any other value leaves them as they are.
http::IdleLimits test_idle_limits() {
    http::IdleLimits limits = http::kIdleLimits;
    const char* divisor_text = std::getenv("MORVEL_TEST_IDLE_DIVISOR");
    if (divisor_text == nullptr) return limits;
    const std::string_view text(divisor_text);
    unsigned divisor = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), divisor);
    if (ec != std::errc{} || end != text.data() + text.size() || divisor == 0) return limits;
    limits.head /= divisor;
    limits.body /= divisor;
    limits.request /= divisor;
    return limits;
}
#endif

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer builds only, for the tests: SIGUSR2 asks LeakSanitizer for a report on the
// running process (the process has no orderly exit, at which it would report). The report goes to
// standard error, followed by "leak check: none" or "leak check: leaks found".
void answer_leak_checks(asio::signal_set& signals) {
    signals.async_wait([&signals](const boost::system::error_code& ec, int) {
        if (ec) return;
        const bool leaks = __lsan_do_recoverable_leak_check() != 0;
        std::fputs(leaks ? "leak check: leaks found\n" : "leak check: none\n", stderr);
        answer_leak_checks(signals);
    });
}
#endif

}  // namespace

int main() {
    // A reader of standard output that goes away must not end the process at its next log line:
    // the write fails and the line is lost, nothing more. (Sockets send without the signal.)
    std::signal(SIGPIPE, SIG_IGN);
    // Before the reactors, whose descriptors count against it.
    raise_descriptor_limit();

    // The run time: one worker per usable core, each an io_context run by one thread (the initial
    // thread runs the first). A connection and the upstream transfers it makes stay on one worker,
    // so an answer is never handed between threads, and the workers share no scheduler to contend
    // for.
    const unsigned worker_count = std::max(1u, usable_cores());
    std::deque<asio::io_context> contexts;
    std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
    std::vector<asio::any_io_executor> workers;
    std::vector<std::jthread> threads;
    try {
        for (unsigned i = 0; i < worker_count; ++i) {
            asio::io_context& context = contexts.emplace_back(1);
            // A worker's reactor (its epoll set, wake-up and timer descriptors) comes with its
            // first I/O object; a timer makes it now, so that a lack of descriptors stops the start
            // here instead of ending the process later on a worker thread.
            const asio::steady_timer reactor_made(context);
            keep_running.emplace_back(context.get_executor());
            workers.emplace_back(context.get_executor());
        }
        for (unsigned i = 1; i < worker_count; ++i) threads.emplace_back([&context = contexts[i]] { context.run(); });
    } catch (const std::exception& error) {
        log::fatal("Failed building the Runtime", error.what());
    }

    const bool colour = log::colour_wanted(std::getenv("NO_COLOR"), isatty(STDERR_FILENO) == 1);
    if (auto installed = log::install(log::filter_from_env(std::getenv("SPDLOG_LEVEL")), colour); !installed) {
        log::fatal("Unable to install global subscriber", installed.error());
    }

    const std::uint16_t port = http::parse_port(std::getenv("AI_MORVEL_PORT"));
    auto catalogue = config::build_catalogue(service::load_config());
    auto client = upstream::make_client(workers);
    if (!client) log::fatal("Failed building the HTTP client", client.error());
    const service::ProxyState state{std::make_shared<service::SharedCatalogue>(std::move(catalogue)), *std::move(client)};
    const char* allowed_hosts = std::getenv("AI_MORVEL_ALLOWED_HOSTS");
    auto router = std::make_shared<const http::Router>(service::make_routes(
        state, access::LocalRequestRule::from_allowed_hosts(allowed_hosts ? allowed_hosts : ""),
        http::parse_body_limit(std::getenv("AI_MORVEL_MAX_BODY_BYTES"))));

    // The configured port, 0 included (contract: the listening line shows the configured port).
    log::event(log::logger(log::kService), spdlog::level::info, {},
               "morvel-proxy listening on http://127.0.0.1:" + std::to_string(port));
    asio::io_context& first = contexts.front();
    auto acceptor = http::bind_loopback(first, port);
    if (!acceptor) log::fatal("bind", acceptor.error());

#if defined(MORVEL_TEST_HOOKS)
    const http::IdleLimits idle_limits = test_idle_limits();
#else
    constexpr http::IdleLimits idle_limits = http::kIdleLimits;
#endif
    asio::co_spawn(first, http::accept_loop(*std::move(acceptor), std::move(router), workers, idle_limits),
                   [](std::exception_ptr failure) {
                       if (failure) log::fatal("serve", describe(failure));
                   });
#if defined(__SANITIZE_ADDRESS__)
    asio::signal_set leak_checks(first, SIGUSR2);
    answer_leak_checks(leak_checks);
#endif
    first.run();
    return 0;
}
