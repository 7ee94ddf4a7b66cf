/*
 * Runs a child program with pipes on its output and gives tests ways to wait on it, inspect it and
 * end it. Both constructors lead to start(), which forks, executes and leaves one reader thread
 * per pipe that is read. Those threads put whole lines into stdout_ and stderr_ under mutex_ and
 * signal changed_, on which the waiting methods sleep. The exit is recorded once in exit_status_,
 * by running() or stop(), and the reader threads are joined after that.
 */
#include "process.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>

namespace morvel::testing {
namespace {

// Port and address go in network byte order, as the socket calls expect.
sockaddr_in loopback(std::uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

}  // namespace

// Binding to port 0 lets the kernel pick a port, and getsockname writes that choice back over the
// 0 in `address`. The socket never listens or connects, so closing it leaves the port ready to be
// bound again.
std::uint16_t free_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// The probe is a real connection closed without sending a byte, so the server sees one such
// connection for each successful call.
bool accepts_connections(std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// A variable that is set but empty counts as not set.
bool runs_named_binary() {
    const char* named = std::getenv("MORVEL_PROXY_BINARY");
    return named != nullptr && *named != '\0';
}

// The binary goes last, behind the launcher and its arguments, so the launcher receives it as the
// command to run. Without a launcher it is the whole command.
ProxyProcess::ProxyProcess(std::map<std::string, std::string> environment, bool read_stdout,
                           std::optional<unsigned> open_files, std::vector<std::string> launcher) {
    // The binary built with the tests, or the one MORVEL_PROXY_BINARY names (the release build).
    launcher.emplace_back(runs_named_binary() ? std::getenv("MORVEL_PROXY_BINARY") : MORVEL_PROXY_BINARY);
    start(std::move(launcher), std::move(environment), read_stdout, open_files);
}

ProxyProcess::ProxyProcess(const std::string& binary, const std::vector<std::string>& arguments,
                           std::map<std::string, std::string> environment) {
    std::vector<std::string> command{binary};
    command.insert(command.end(), arguments.begin(), arguments.end());
    start(std::move(command), std::move(environment), true, std::nullopt);
}

void ProxyProcess::start(std::vector<std::string> command, std::map<std::string, std::string> environment,
                         bool read_stdout, std::optional<unsigned> open_files) {
    // The child gets nothing else from this process's environment, not even PATH. A setting the
    // caller passed wins over the inherited one.
    for (const char* inherited : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(inherited); value != nullptr && !environment.contains(inherited)) {
            environment.emplace(inherited, value);
        }
    }
    // Without this entry port_ stays 0, and wait_until_accepting() has no useful port to try.
    if (const auto found = environment.find("AI_MORVEL_PORT"); found != environment.end()) {
        port_ = static_cast<std::uint16_t>(std::atoi(found->second.c_str()));
    }
    // All entries are built before any pointer is taken, because a growing vector moves its
    // strings and would leave earlier pointers dangling. The null pointer at the end of each array
    // is how execve finds its end.
    std::vector<std::string> entries;
    for (const auto& [name, value] : environment) entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : entries) envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::vector<char*> argv;
    for (auto& argument : command) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // Each pipe has its read end at 0 and its write end at 1. The parent closes its write ends
    // after the fork, since a reader would otherwise never see the end of the output and joining
    // it would hang.
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    // The test process may have other threads, so the child makes only plain system calls before
    // execve; the arrays were built earlier for that reason. execve does not search PATH, so the
    // first word of the command must be a path. If it fails, the child exits with 127.
    if (pid_ == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err[1], STDERR_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        ::close(err[0]);
        ::close(err[1]);
        if (open_files) {
            ::close_range(3, ~0U, 0);  // what the test process holds would count against the limit
            // Soft and hard limit are equal, and both survive execve, so they hold for a launcher
            // and for what it starts.
            const rlimit limit{*open_files, *open_files};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        }
        ::execve(argv.front(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    if (read_stdout) {
        stdout_reader_ = std::thread([this, fd = out[0]] { collect(fd, stdout_); });
    } else {
        ::close(out[0]);
    }
    stderr_reader_ = std::thread([this, fd = err[0]] { collect(fd, stderr_); });
}

ProxyProcess::~ProxyProcess() { stop(); }

std::unique_ptr<ProxyProcess> ProxyProcess::serving(std::map<std::string, std::string> environment, bool read_stdout) {
    // emplace keeps a port the caller chose; the free one only fills the gap.
    environment.emplace("AI_MORVEL_PORT", std::to_string(free_port()));
    auto process = std::make_unique<ProxyProcess>(std::move(environment), read_stdout);
    // Throwing destroys `process`, and its destructor kills the child.
    if (!process->wait_until_accepting()) throw std::runtime_error("morvel-proxy did not start accepting");
    return process;
}

ProcessFigures ProxyProcess::figures() const {
    ProcessFigures figures;
    const std::string proc = "/proc/" + std::to_string(pid_);
    std::ifstream status(proc + "/status");
    // The offsets skip the label: for "VmRSS:    5120 kB" the number is read after 6 characters,
    // giving 5120. A label that is absent leaves its figure at 0.
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmRSS:")) figures.rss_kib = std::atol(line.c_str() + 6);
        if (line.starts_with("VmHWM:")) figures.peak_rss_kib = std::atol(line.c_str() + 6);
        if (line.starts_with("Threads:")) figures.threads = std::atoi(line.c_str() + 8);
    }
    // With an error code the iterator becomes the end iterator on failure instead of throwing, so
    // an unreadable directory ends the count.
    std::error_code ignored;
    for (auto it = std::filesystem::directory_iterator(proc + "/fd", ignored); it != std::filesystem::directory_iterator();
         it.increment(ignored)) {
        ++figures.open_fds;
    }
    return figures;
}

bool ProxyProcess::maps(const std::string& name) const {
    std::ifstream mapped("/proc/" + std::to_string(pid_) + "/maps");
    for (std::string line; std::getline(mapped, line);) {
        if (line.find(name) != std::string::npos) return true;
    }
    return false;
}

// Runs on a reader thread until the pipe ends or a read fails. A read may stop in the middle of a
// line, so the rest waits in `pending`: "ab\ncd" and then "e\n" give the lines "ab" and "cde".
void ProxyProcess::collect(int fd, std::vector<std::string>& lines) {
    std::string pending;
    char buffer[4096];
    while (true) {
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            {
                // The lock covers only the append, so a woken waiter can take the mutex at once.
                const std::lock_guard lock(mutex_);
                lines.push_back(pending.substr(0, end));
            }
            changed_.notify_all();
            pending.erase(0, end + 1);
        }
    }
    ::close(fd);
}

bool ProxyProcess::wait_until_accepting(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (accepts_connections(port_)) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// waitpid with WNOHANG returns 0 while the child lives and otherwise reaps it. A PID can be reaped
// only once, so the result is kept and later calls return early.
bool ProxyProcess::running() {
    if (exit_status_ || pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    // A signal is reported the way a shell does: exit code 3 gives 3, death by SIGKILL (9) gives
    // 137.
    exit_status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return false;
}

std::optional<int> ProxyProcess::wait_exit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
    // The process is gone, so its pipes end: collect all it wrote before the caller looks at it.
    if (exit_status_) join_readers();
    return exit_status_;
}

void ProxyProcess::join_readers() {
    if (stdout_reader_.joinable()) stdout_reader_.join();
    if (stderr_reader_.joinable()) stderr_reader_.join();
}

std::vector<std::string> ProxyProcess::stdout_lines() const {
    const std::lock_guard lock(mutex_);
    return stdout_;
}

std::vector<std::string> ProxyProcess::stderr_lines() const {
    const std::lock_guard lock(mutex_);
    return stderr_;
}

// The condition is tested before the first wait and over all lines so far, so a line that came
// before the call counts too. `match` runs with mutex_ held and must not call methods that lock
// it, such as stdout_lines().
std::optional<std::string> ProxyProcess::wait_for_stdout(const std::function<bool(const std::string&)>& match,
                                                         std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    std::optional<std::string> found;
    changed_.wait_for(lock, timeout, [&] {
        for (const auto& line : stdout_) {
            if (match(line)) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

std::optional<std::string> ProxyProcess::wait_for_stdout_containing(const std::string& text,
                                                                    std::chrono::milliseconds timeout) const {
    return wait_for_stdout([&](const std::string& line) { return line.find(text) != std::string::npos; }, timeout);
}

std::optional<bool> ProxyProcess::leaks_found(std::string& report) {
#if defined(__SANITIZE_ADDRESS__)
    if (runs_named_binary() || !running()) return std::nullopt;
    // Holding the lock from the count to the wait means no line can slip in between. Only lines
    // from index `before` on can be the answer, so one from an earlier check is not taken again.
    std::unique_lock lock(mutex_);
    const std::size_t before = stderr_.size();
    ::kill(pid_, SIGUSR2);
    std::optional<bool> found;
    changed_.wait_for(lock, 60s, [&] {
        for (std::size_t i = before; i < stderr_.size(); ++i) {
            if (stderr_[i].starts_with("leak check: ")) {
                found = stderr_[i] != "leak check: none";
                return true;
            }
            report += stderr_[i] + "\n";
        }
        // The answer is not there yet, and the next wake-up starts again at `before`, so the lines
        // gathered so far would otherwise appear twice.
        report.clear();
        return false;
    });
    if (!found) report = "no answer to the leak check";
    // No answer within the 60 seconds counts as leaks found, so a silent process cannot pass the
    // check.
    return found.value_or(true);
#else
    (void)report;
    return std::nullopt;
#endif
}

// Can be called again, as the destructor does: exit_status_ is set by then and the threads are no
// longer joinable. The join must come after the kill, because the readers end only with the pipes,
// and a thread still joinable at destruction would terminate the test process.
void ProxyProcess::stop() {
    if (pid_ > 0 && running()) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        exit_status_ = 128 + SIGKILL;
    }
    join_readers();
}

}  // namespace morvel::testing
