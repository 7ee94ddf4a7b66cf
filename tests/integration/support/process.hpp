// Starts the real morvel-proxy binary (or another program of the build, such as the demo model)
// with a given environment, captures its standard output and error line by line, and ends it by its
// PID (SIGKILL and waitpid) when the fixture is done.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace morvel::testing {

using namespace std::chrono_literals;

// A port that was free a moment ago (bound to port 0 on 127.0.0.1, then closed).
std::uint16_t free_port();

// True once something accepts TCP connections on 127.0.0.1:port.
bool accepts_connections(std::uint16_t port);

// Figures of a running process, from /proc.
struct ProcessFigures {
    long rss_kib = 0;       // VmRSS
    long peak_rss_kib = 0;  // VmHWM
    int open_fds = 0;       // entries of /proc/PID/fd
    int threads = 0;        // Threads
};

// Whether the proxy started is the binary MORVEL_PROXY_BINARY names (the release build) rather than
// the one built with the tests, under their sanitizer.
bool runs_named_binary();

class ProxyProcess {
public:
    // Starts the binary with only `environment` (plus the sanitizer settings of this process).
    // Without `read_stdout`, its standard output is a pipe that nobody reads: closed at once. With
    // `open_files`, the process may hold descriptors below that number only (RLIMIT_NOFILE). A
    // `launcher` (a program and its arguments) starts the binary in its own process, as prlimit does.
    explicit ProxyProcess(std::map<std::string, std::string> environment, bool read_stdout = true,
                          std::optional<unsigned> open_files = std::nullopt, std::vector<std::string> launcher = {});
    // Starts `binary` with `arguments` in place of the proxy.
    ProxyProcess(const std::string& binary, const std::vector<std::string>& arguments,
                 std::map<std::string, std::string> environment = {});
    ~ProxyProcess();
    ProxyProcess(const ProxyProcess&) = delete;
    ProxyProcess& operator=(const ProxyProcess&) = delete;

    // Starts it on a free port and waits until it accepts connections.
    static std::unique_ptr<ProxyProcess> serving(std::map<std::string, std::string> environment = {},
                                                 bool read_stdout = true);

    std::uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    ProcessFigures figures() const;
    // Whether a file whose path contains `name` is mapped into the process (/proc/PID/maps).
    bool maps(const std::string& name) const;
    bool wait_until_accepting(std::chrono::milliseconds timeout = 10s) const;
    bool running();
    // The exit status once the process has exited by itself, or nothing after the timeout.
    std::optional<int> wait_exit(std::chrono::milliseconds timeout = 10s);

    std::vector<std::string> stdout_lines() const;
    std::vector<std::string> stderr_lines() const;
    // Waits until a line of standard output satisfies `match`; returns that line.
    std::optional<std::string> wait_for_stdout(const std::function<bool(const std::string&)>& match,
                                               std::chrono::milliseconds timeout = 5s) const;
    std::optional<std::string> wait_for_stdout_containing(const std::string& text,
                                                          std::chrono::milliseconds timeout = 5s) const;

    // Asks a proxy built with AddressSanitizer for a LeakSanitizer report on the running process:
    // whether it found leaks, with the report in `report`. Nothing for other builds.
    std::optional<bool> leaks_found(std::string& report);

    void stop();

private:
    // Runs `command` (the program and its arguments).
    void start(std::vector<std::string> command, std::map<std::string, std::string> environment, bool read_stdout,
               std::optional<unsigned> open_files);
    void collect(int fd, std::vector<std::string>& lines);
    void join_readers();

    pid_t pid_ = -1;
    std::uint16_t port_ = 0;
    std::optional<int> exit_status_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::string> stdout_;
    std::vector<std::string> stderr_;
    std::thread stdout_reader_;
    std::thread stderr_reader_;
};

}  // namespace morvel::testing
