// Start-up of the real binary: the port rules, the listening line, a failed bind, configuration
// events, the log filter and the descriptor limit.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <regex>

#include "support/client.hpp"
#include "support/process.hpp"

namespace morvel::testing {
namespace {

// The level is right-aligned to five characters, so an info line has two spaces after the Z and an
// error line has one.
const std::regex kLinePrefix(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z (TRACE|DEBUG| INFO| WARN|ERROR) .*)");

bool is_listening_line(const std::string& line) { return line.find("morvel-proxy listening on http://") != std::string::npos; }

TEST(Startup, PortFromTheEnvironment) {
    const std::uint16_t free = free_port();
    const std::string digits = std::to_string(free);
    // Each case pairs a setting with the port the listening line must show. A plus sign and
    // leading zeros still parse, while a minus, a space, a trailing letter, a bare plus, an empty
    // value or 65536, one past the 16-bit range, gives 3847. A plain 0 counts as valid and is
    // shown as 0, not as the port the kernel then picks.
    const struct { std::string value; std::string shown; } cases[] = {
        {digits, digits}, {"+" + digits, digits}, {"0" + digits, digits}, {"0", "0"},
        {"-1", "3847"}, {" " + digits, "3847"}, {digits + " ", "3847"}, {"80a", "3847"},
        {"65536", "3847"}, {"", "3847"}, {"+", "3847"},
    };
    for (const auto& c : cases) {
        ProxyProcess proxy({{"AI_MORVEL_PORT", c.value}});
        const auto line = proxy.wait_for_stdout(is_listening_line);
        ASSERT_TRUE(line) << '"' << c.value << '"';
        EXPECT_TRUE(std::regex_match(*line, kLinePrefix)) << *line;
        EXPECT_TRUE(line->ends_with(" INFO morvel_proxy: morvel-proxy listening on http://127.0.0.1:" + c.shown)) << *line;
        // Only the cases on the free port are probed. The line for 0 does not tell the real port,
        // and 3847 may be taken on this machine, which the line would not show since it is printed
        // before the bind.
        if (c.shown == digits) {
            EXPECT_TRUE(proxy.wait_until_accepting()) << c.value;
        }
    }
}

TEST(Startup, ListeningLineIsTheOnlyOutputByDefault) {
    const auto proxy = ProxyProcess::serving();
    EXPECT_EQ(send_request(proxy->port(), {.path = "/health"}).status, 200);
    // Counted after a request, so this also shows that a successful request logs nothing under the
    // default filter.
    EXPECT_EQ(proxy->stdout_lines().size(), 1u);
    EXPECT_TRUE(proxy->stderr_lines().empty());
}

TEST(Startup, BindFailureStopsWith101AfterTheListeningLine) {
    const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so the kernel picks a free one at bind, and getsockname below reads it
    // back for the proxy to collide with.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    ProxyProcess proxy({{"AI_MORVEL_PORT", port}});
    // The holder must stay open until the proxy has exited: closing it earlier would free the port
    // and let the bind succeed.
    EXPECT_EQ(proxy.wait_exit(), 101);
    ::close(holder);
    const auto out = proxy.stdout_lines();
    // The listening line is printed before the bind is tried, so it appears even here, and the
    // failure itself goes to stderr.
    ASSERT_EQ(out.size(), 1u);
    EXPECT_TRUE(out[0].ends_with("morvel-proxy listening on http://127.0.0.1:" + port));
    const auto err = proxy.stderr_lines();
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err[0], "bind: Address already in use");
}

// Keeps the calling thread on the first `cores` of the cores it may run on, while it lives.
class PinnedThread {
public:
    // Saves the thread's current mask first, then narrows it. If the thread may run on fewer cores
    // than asked for, the loop takes them all.
    explicit PinnedThread(int cores) {
        ::sched_getaffinity(0, sizeof own_, &own_);
        cpu_set_t allowed;
        CPU_ZERO(&allowed);
        // Picks from the cores in the saved mask instead of counting from core 0, which the thread
        // may not be allowed to use. With cores 2, 5 and 7 allowed and two asked for, the new mask
        // holds 2 and 5.
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < cores; ++cpu) {
            if (CPU_ISSET(cpu, &own_)) {
                CPU_SET(cpu, &allowed);
                ++taken;
            }
        }
        ::sched_setaffinity(0, sizeof allowed, &allowed);
    }
    // Gives the thread its old mask back, so that later tests and the processes they start are not
    // confined too.
    ~PinnedThread() { ::sched_setaffinity(0, sizeof own_, &own_); }
    // A copy's destructor would restore the wide mask while the original is still meant to hold
    // the narrow one.
    PinnedThread(const PinnedThread&) = delete;
    PinnedThread& operator=(const PinnedThread&) = delete;

private:
    cpu_set_t own_{};
};

// A limit on open descriptors too low for the run time stops the start with 101; a higher one
// leaves the service serving, with accept errors while no descriptor is free. Never a crash. The
// proxy runs on two cores at most, so that the limits tried span its needs on any machine.
TEST(Startup, TooFewDescriptorsStopTheStartWith101OrLeaveItServing) {
    if (std::getenv("MORVEL_PROXY_BINARY") == nullptr) GTEST_SKIP() << "sanitizer runtimes need descriptors of their own";
    // Must come before the first proxy is started, because a child takes over the mask its parent
    // thread has at that moment.
    const PinnedThread pinned(2);
    int stopped = 0;
    int served = 0;
    // A limit of 4 permits descriptors 0 to 3, just one beyond the standard streams, so the low
    // end is meant to fail and the high end to serve.
    for (unsigned limit = 4; limit <= 20; ++limit) {
        const std::uint16_t port = free_port();
        ProxyProcess proxy({{"AI_MORVEL_PORT", std::to_string(port)}}, true, limit);
        bool accepting = false;
        // Polls for about two seconds at most, and stops early once a connection is accepted or
        // the process has ended.
        for (int i = 0; i < 100 && !accepting && proxy.running(); ++i) {
            accepting = accepts_connections(port);
            if (!accepting) std::this_thread::sleep_for(20ms);
        }
        for (int i = 0; accepting && i < 3; ++i) accepts_connections(port);  // the second worker's first ones too
        // No status means that the process is still running after 300 ms, which counts as served.
        // Any exit status other than 101 fails the test.
        const std::optional<int> status = proxy.wait_exit(300ms);
        if (status) {
            EXPECT_EQ(*status, 101) << "limit " << limit;
            ++stopped;
        } else {
            ++served;
        }
    }
    // Both outcomes have to occur. If one never did, the range of limits would no longer span the
    // point where the start begins to succeed, and half of the behaviour would go untested.
    EXPECT_GT(stopped, 0);
    EXPECT_GT(served, 0);
}

// The soft limit on open descriptors is raised to the hard one at start-up.
TEST(Startup, SoftDescriptorLimitIsRaisedToTheHardOne) {
    const char* prlimit = "/usr/bin/prlimit";
    if (::access(prlimit, X_OK) != 0) GTEST_SKIP() << "no prlimit";
    const std::uint16_t port = free_port();
    // The argument is soft:hard, so the proxy begins with 256 and may raise itself to 4096.
    // prlimit replaces itself with the command it runs, so the pid still names the proxy.
    ProxyProcess proxy({{"AI_MORVEL_PORT", std::to_string(port)}}, true, std::nullopt, {prlimit, "--nofile=256:4096"});
    // The limits are read only once the proxy accepts, since an earlier look could still find the
    // soft limit at 256.
    ASSERT_TRUE(proxy.wait_until_accepting());
    std::ifstream limits("/proc/" + std::to_string(proxy.pid()) + "/limits");
    std::string open_files;
    for (std::string line; std::getline(limits, line);) {
        if (line.starts_with("Max open files")) open_files = line;
    }
    // The columns are soft, then hard; without the raise the line would show 256 and 4096. If the
    // file cannot be read, the string stays empty and the match fails.
    EXPECT_TRUE(std::regex_match(open_files, std::regex(R"(Max open files +4096 +4096 +files *)"))) << open_files;
}

// One worker thread for each core the process may run on (its CPU affinity, which a child takes
// from the thread that starts it), not for each core of the machine.
TEST(Startup, OneWorkerForEachCoreTheProcessMayRunOn) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer starts a thread of its own at a time of its own";
#endif
    cpu_set_t own;
    ASSERT_EQ(::sched_getaffinity(0, sizeof own, &own), 0);
    if (CPU_COUNT(&own) < 2) GTEST_SKIP() << "needs two cores";
    // The pin is in place before the proxy starts and is undone when the lambda returns, so the
    // second call again chooses from the full mask. The thread count is read while the temporary
    // proxy is still alive.
    const auto threads_on = [](int cores) {
        const PinnedThread pinned(cores);
        return ProxyProcess::serving()->figures().threads;
    };
    const int on_one = threads_on(1);
    EXPECT_GT(on_one, 0);
    // Comparing two runs cancels out the threads that are not workers: whatever the total on one
    // core, a second core must add exactly one.
    EXPECT_EQ(threads_on(2), on_one + 1);
}

TEST(Startup, BrokenInlineConfigurationIsLoggedAndServingGoesOn) {
    // The document is well-formed JSON, but its endpoint lacks the id, so this exercises the check
    // of the fields and not the parser's syntax errors.
    const auto proxy = ProxyProcess::serving({{"AI_MORVEL_CONFIG", R"({"endpoints":[{}]})"}});
    const auto line = proxy->wait_for_stdout_containing("invalid AI_MORVEL_CONFIG json: ");
    ASSERT_TRUE(line);
    EXPECT_TRUE(std::regex_match(
        *line, std::regex(R"(^\S+Z ERROR morvel_proxy: invalid AI_MORVEL_CONFIG json: missing field `id` at line 1 column \d+$)")))
        << *line;
    // The rejected document leaves no models behind, and the list is still answered in its usual
    // shape.
    EXPECT_EQ(send_request(proxy->port(), {.path = "/v1/models"}).body, R"({"object":"list","data":[]})");
}

TEST(Startup, UnreadableConfigurationFileFallsBackToTheInlineDocument) {
    const auto proxy = ProxyProcess::serving(
        {{"AI_MORVEL_CONFIG_PATH", "/nonexistent/morvel.json"},
         {"AI_MORVEL_CONFIG", R"({"endpoints":[{"id":"e","upstreamUrl":"http://127.0.0.1:1/","adapter":"x",)"
                              R"("models":[{"id":"x"}]}]})"}});
    const auto line = proxy->wait_for_stdout_containing("failed to read config at /nonexistent/morvel.json: ");
    ASSERT_TRUE(line);
    EXPECT_TRUE(line->ends_with("No such file or directory")) << *line;
    // The model id "x" occurs only in the inline document, so finding it proves that this document
    // was loaded after the file failed.
    EXPECT_NE(send_request(proxy->port(), {.path = "/v1/models"}).body.find(R"("id":"x")"), std::string::npos);
}

TEST(Startup, DebugFilterShowsTheRequestTrace) {
    const auto proxy = ProxyProcess::serving({{"SPDLOG_LEVEL", "debug"}});
    // The query string is there to check that the span shows the whole request target, not just
    // the path.
    ASSERT_EQ(send_request(proxy->port(), {.path = "/health?x=1"}).status, 200);
    const std::string span = "DEBUG request{method=GET uri=/health?x=1 version=HTTP/1.1}: morvel_proxy::trace: ";
    EXPECT_TRUE(proxy->wait_for_stdout_containing(span + "started processing request"));
    const auto finished = proxy->wait_for_stdout_containing(span + "finished processing request");
    ASSERT_TRUE(finished);
    EXPECT_TRUE(std::regex_match(*finished, std::regex(R"(.* latency=\d+ status=200$)"))) << *finished;
}

TEST(Startup, EveryServerErrorLeavesOneErrorLineUnderTheDefaultFilter) {
    const auto proxy = ProxyProcess::serving();
    const auto response = send_request(proxy->port(), {.method = "POST", .path = "/v1/chat/completions",
                                                       .headers = {"Content-Type: application/json"},
                                                       .body = R"({"model":"x","messages":[]})"});
    EXPECT_EQ(response.status, 502);
    const auto line = proxy->wait_for_stdout_containing("response failed");
    ASSERT_TRUE(line);
    // The request span is at debug level, so the filter leaves it off the line.
    EXPECT_TRUE(std::regex_match(*line, std::regex(R"(^\S+Z ERROR morvel_proxy::trace: response failed )"
                                                   R"(classification=Status code: 502 Bad Gateway latency=\d+$)")))
        << *line;
    // The two are the listening line and the error line. Waiting for the latter first keeps the
    // count from being taken too early.
    EXPECT_EQ(proxy->stdout_lines().size(), 2u);
}

// Where debug is on for the trace target, the span encloses the error event too.
TEST(Startup, ErrorLinesCarryTheRequestSpanWhereDebugIsOn) {
    // The general level is warn; only the trace target is let down to debug, which is enough to
    // enable the span.
    const auto proxy = ProxyProcess::serving({{"SPDLOG_LEVEL", "warn,morvel_proxy::trace=debug"}});
    const auto response = send_request(proxy->port(), {.method = "POST", .path = "/v1/chat/completions",
                                                       .headers = {"Content-Type: application/json"},
                                                       .body = R"({"model":"x","messages":[]})"});
    EXPECT_EQ(response.status, 502);
    EXPECT_TRUE(proxy->wait_for_stdout_containing(
        "ERROR request{method=POST uri=/v1/chat/completions version=HTTP/1.1}: morvel_proxy::trace: response failed "))
        << ::testing::PrintToString(proxy->stdout_lines());
}

// Writing to a pipe without a reader raises SIGPIPE, which by default ends the process. The
// failing requests make the proxy write again after the start, and the health request shows that
// it still serves.
TEST(Startup, OutputThatNobodyReadsDoesNotEndTheProcess) {
    // The listening line and every error line are written to a pipe without a reader.
    const auto proxy = ProxyProcess::serving({}, false);
    for (int i = 0; i < 3; ++i) {
        const auto response = send_request(proxy->port(), {.method = "POST", .path = "/v1/chat/completions",
                                                           .headers = {"Content-Type: application/json"},
                                                           .body = R"({"model":"x","messages":[]})"});
        EXPECT_EQ(response.status, 502);
    }
    EXPECT_EQ(send_request(proxy->port(), {.path = "/health"}).status, 200);
    EXPECT_TRUE(proxy->running());
}

TEST(Startup, AnyInvalidDirectiveFallsBackToInfo) {
    // One bad directive discards the whole filter, including a valid "debug" before it. Had that
    // been kept, the health request would add trace lines to the output.
    for (const char* filter : {"debug,nonsense=", "debug,=trace", "loud"}) {
        const auto proxy = ProxyProcess::serving({{"SPDLOG_LEVEL", filter}});
        ASSERT_EQ(send_request(proxy->port(), {.path = "/health"}).status, 200);
        // The check is that no further line comes, so there is nothing to wait for by content; the
        // pause gives stray lines time to arrive. The one line left also shows that info is still
        // on.
        std::this_thread::sleep_for(200ms);
        EXPECT_EQ(proxy->stdout_lines().size(), 1u) << filter;
    }
}

TEST(Startup, TargetDirectiveCoversTheTargetsBelowIt) {
    // No directive names morvel_proxy::trace itself. The debug line appears only because the
    // directive for morvel_proxy reaches the targets below it and wins over the general warn.
    const auto proxy = ProxyProcess::serving({{"SPDLOG_LEVEL", "warn,morvel_proxy=debug"}});
    ASSERT_EQ(send_request(proxy->port(), {.path = "/health"}).status, 200);
    EXPECT_TRUE(proxy->wait_for_stdout_containing("morvel_proxy::trace: finished processing request"));
}

}  // namespace
}  // namespace morvel::testing
