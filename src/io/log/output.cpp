/*
 * Builds log lines in two stages. event() joins the spans, the message and the fields into one
 * payload, with a separator byte after the spans. The formatter on the shared sink then adds time
 * and level and splits the payload at that byte, to put the target between spans and message.
 * install() fills the logger table that logger() reads without a lock, so it must finish before
 * other threads log.
 */
#include "log/output.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <ctime>
#include <iterator>
#include <memory>

#include <spdlog/formatter.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace morvel::log {
namespace {

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kItalic = "\x1b[3m";
// Ends the spans at the front of a payload.
constexpr char kSpanEnd = '\x1f';

std::atomic<bool> g_colour{false};
// The loggers of kTargets, set once by `install`: looking them up in spdlog's registry would take
// its lock for every event, from every worker.
std::array<std::shared_ptr<spdlog::logger>, std::size(kTargets)> g_targets;

struct LevelStyle {
    std::string_view text;
    std::string_view colour;
};

// The texts are all five characters wide, so what follows them lines up. Critical has no case of
// its own and is shown as ERROR.
LevelStyle style_of(spdlog::level::level_enum level) {
    switch (level) {
        case spdlog::level::trace: return {"TRACE", "\x1b[35m"};
        case spdlog::level::debug: return {"DEBUG", "\x1b[34m"};
        case spdlog::level::info: return {" INFO", "\x1b[32m"};
        case spdlog::level::warn: return {" WARN", "\x1b[33m"};
        default: return {"ERROR", "\x1b[31m"};
    }
}

void append(spdlog::memory_buf_t& out, std::string_view text) { out.append(text.data(), text.data() + text.size()); }

// Time and level; the rest of the line is the event's payload, written by event().
class LineFormatter final : public spdlog::formatter {
public:
    explicit LineFormatter(bool colour) : colour_(colour) {}

    void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
        const auto since_epoch = msg.time.time_since_epoch();
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
        // What is left after the whole seconds: 12.000345 s gives 12 seconds and 345 micros, which
        // the six-digit field below prints as ".000345".
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(since_epoch - seconds).count();
        const std::time_t t = seconds.count();
        std::tm utc{};
        // gmtime_r fills the local struct, where gmtime would use a static buffer shared between
        // threads.
        gmtime_r(&t, &utc);
        if (colour_) append(dest, kDim);
        fmt::format_to(std::back_inserter(dest), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", utc.tm_year + 1900,
                       utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
        if (colour_) append(dest, kReset);
        append(dest, " ");
        const LevelStyle style = style_of(msg.level);
        if (colour_) append(dest, style.colour);
        append(dest, style.text);
        if (colour_) append(dest, kReset);
        append(dest, " ");
        // Spans come before the target; event() passes them ahead of kSpanEnd.
        std::string_view payload(msg.payload.data(), msg.payload.size());
        // A payload "req{a=1}", separator, "done b=2" for the target "svc" comes out as "req{a=1}:
        // svc: done b=2". A payload without the separator skips this block and is written whole
        // after the target.
        if (const auto end = payload.find(kSpanEnd); end != std::string_view::npos) {
            append(dest, payload.substr(0, end));
            append_dimmed(dest, ":");
            append(dest, " ");
            payload.remove_prefix(end + 1);
        }
        append_dimmed(dest, std::string_view(msg.logger_name.data(), msg.logger_name.size()));
        append_dimmed(dest, ":");
        append(dest, " ");
        append(dest, payload);
        append(dest, "\n");
    }

    std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<LineFormatter>(colour_); }

private:
    // The reset code clears every attribute, so each dimmed piece opens and closes its own style
    // and cannot rely on one set earlier.
    void append_dimmed(spdlog::memory_buf_t& dest, std::string_view text) const {
        if (colour_) append(dest, kDim);
        append(dest, text);
        if (colour_) append(dest, kReset);
    }

    bool colour_;
};

// A function-local static, built on first use, so the reference handed out does not dangle when
// the call returns.
spdlog::logger& silent() {
    static spdlog::logger logger("silent", std::make_shared<spdlog::sinks::null_sink_mt>());
    return logger;
}

// In colour the name is italic, the equals sign dim and the value plain. The reset between name
// and sign is needed because dim alone would leave italic on.
void append_field(std::string& out, const Field& field, bool colour) {
    if (colour) out.append(kItalic);
    out.append(field.name);
    if (colour) out.append(kReset).append(kDim);
    out.push_back('=');
    if (colour) out.append(kReset);
    out.append(field.value);
}

}  // namespace

bool colour_wanted(const char* no_color, bool stderr_is_terminal) { return no_color == nullptr && stderr_is_terminal; }

std::expected<void, std::string> install(const Filter& filter, bool colour) {
    try {
        auto sink = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        sink->set_formatter(std::make_unique<LineFormatter>(colour));
        // Each logger gets its own level, but they all write to the one sink and so share its lock
        // and formatter.
        const auto make = [&](std::string_view target) {
            auto logger = std::make_shared<spdlog::logger>(std::string(target), sink);
            logger->set_level(level_for(filter, target));
            // Trace is the lowest level, so each line written is flushed at once and does not wait
            // in a buffer.
            logger->flush_on(spdlog::level::trace);
            return logger;
        };
        for (std::size_t i = 0; i < std::size(kTargets); ++i) {
            g_targets[i] = make(kTargets[i]);
            // Throws when the name is already registered; the catch below turns that into the
            // returned error.
            spdlog::register_logger(g_targets[i]);
        }
        // Everything else that logs through spdlog gets the same output and the level for its name.
        spdlog::set_default_logger(make(""));
        // Reached only when nothing above threw, so a failed install leaves the switch as it was.
        g_colour = colour;
        return {};
    } catch (const std::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

spdlog::logger& logger(std::string_view target) {
    for (std::size_t i = 0; i < std::size(kTargets); ++i) {
        // The entries are null until install() fills them; such a target falls through to the
        // registry and from there to the silent logger.
        if (kTargets[i] == target && g_targets[i]) return *g_targets[i];
    }
    const auto found = spdlog::get(std::string(target));
    // `found` dies with this call. The reference stays valid because the registry holds its own
    // shared pointer, so a logger in use must not be dropped from the registry.
    return found ? *found : silent();
}

void event(spdlog::logger& target, spdlog::level::level_enum level, std::string_view spans, std::string_view message,
           std::initializer_list<Field> fields) {
    // Tested before the line is put together, but the caller has already built the spans and
    // fields by then. Callers that want to avoid that cost must test the level themselves.
    if (!target.should_log(level)) return;
    const bool colour = g_colour;
    std::string line;
    if (!spans.empty()) line.append(spans).push_back(kSpanEnd);
    line.append(message);
    for (const Field& field : fields) {
        line.push_back(' ');
        append_field(line, field, colour);
    }
    // Passed as finished text and not as a format string, so the braces of a span are written as
    // they stand.
    target.log(level, spdlog::string_view_t(line.data(), line.size()));
}

std::string span(std::string_view name, std::initializer_list<Field> fields) {
    const bool colour = g_colour;
    std::string out;
    if (colour) out.append(kBold);
    out.append(name);
    out.push_back('{');
    // Bold ends before the fields, since each field sets and resets styles of its own, and is
    // opened again for the closing brace.
    if (colour) out.append(kReset);
    bool first = true;
    for (const Field& field : fields) {
        if (!first) out.push_back(' ');
        first = false;
        append_field(out, field, colour);
    }
    if (colour) out.append(kBold);
    out.push_back('}');
    if (colour) out.append(kReset);
    return out;
}

}  // namespace morvel::log
