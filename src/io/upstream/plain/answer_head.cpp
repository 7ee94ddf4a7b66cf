/*
 * Finds where an answer's head ends and reads that head in one of two ways. The plain reader
 * accepts one narrow form and returns nothing for the rest. The lenient reader repairs or drops
 * odd lines and yields the fields twice, once as text rewritten for a strict parser and once as
 * received. Both expect a head already cut at the length that answer_head_length gives, and no
 * state is kept between calls.
 */
#include "upstream/plain/answer_head.hpp"

#include <algorithm>
#include <utility>
#include <vector>

#include "http/message.hpp"
#include "http/plain_fields.hpp"
#include "text/ascii.hpp"

namespace morvel::upstream {

namespace {

using text::is_digit;
using text::trim_blanks;

// The lines of `head` without their line ends, up to the blank line.
std::vector<std::string_view> head_lines(std::string_view head) {
    std::vector<std::string_view> lines;
    while (!head.empty()) {
        const auto end = head.find('\n');
        std::string_view line = head.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) break;
        lines.push_back(line);
        // Without a final LF the substr above took all that was left, and end + 1 would wrap to
        // zero and repeat the same line forever.
        if (end == std::string_view::npos) break;
        head.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

std::optional<std::size_t> answer_head_length(std::string_view bytes) {
    // Every LF is tried as the end of the last line before the blank one. In "A\r\n\r\n" the LF at
    // 2 is followed by CR at 3 and LF at 4, so the length is 5. When the bytes stop after that CR
    // the answer is nothing, and a later call with more bytes finds the end.
    for (std::size_t at = bytes.find('\n'); at != std::string_view::npos; at = bytes.find('\n', at + 1)) {
        std::size_t next = at + 1;
        if (next < bytes.size() && bytes[next] == '\r') ++next;
        if (next < bytes.size() && bytes[next] == '\n') return next + 1;
    }
    return std::nullopt;
}

std::optional<LenientAnswerHead> read_lenient_answer_head(std::string_view head) {
    const std::vector<std::string_view> lines = head_lines(head);
    // "HTTP/" digit "." digit SP three digits, then nothing or SP and the reason.
    if (lines.empty()) return std::nullopt;
    const std::string_view status = lines.front();
    // The size test comes first because it makes the indexes up to 11 valid. "HTTP/1.1 200" has
    // exactly 12 characters and passes, while "HTTP/1.1 2000" fails on its thirteenth.
    if (status.size() < 12 || !status.starts_with("HTTP/") || !is_digit(status[5]) || status[6] != '.' ||
        !is_digit(status[7]) || status[8] != ' ' || !std::all_of(status.begin() + 9, status.begin() + 12, is_digit) ||
        (status.size() > 12 && status[12] != ' ')) {
        return std::nullopt;
    }

    // A field line's name, or nothing for a line that is left out (or a folded continuation).
    const auto field_name = [](std::string_view line) -> std::optional<std::string_view> {
        const auto colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return std::nullopt;
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), http::is_token_char)) return std::nullopt;
        return name;
    };
    const auto folded = [](std::string_view line) { return line.front() == ' ' || line.front() == '\t'; };
    // This needs a pass of its own, since a Content-Length may stand before the Transfer-Encoding
    // that overrules it.
    const bool transfer_coded = std::any_of(lines.begin() + 1, lines.end(), [&](std::string_view line) {
        const auto name = folded(line) ? std::nullopt : field_name(line);
        return name && http::same_field_name(*name, "transfer-encoding");
    });

    // The kept fields as received, folded lines joined to them with one space.
    std::vector<std::pair<std::string_view, std::string>> fields;
    bool in_field = false;  // the line before was a field that was kept
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (folded(line)) {
            const std::string_view more = trim_blanks(line);
            // A continuation shares the fate of its field: after a dropped line it is dropped too,
            // or it would be glued to an earlier, unrelated field. The test also keeps
            // fields.back() from being called on an empty vector.
            if (!in_field || more.empty()) continue;
            std::string& value = fields.back().second;
            if (!value.empty()) value += ' ';
            value += more;
            continue;
        }
        const auto name = field_name(line);
        in_field = name && !(transfer_coded && http::same_field_name(*name, "content-length"));
        if (in_field) fields.emplace_back(*name, trim_blanks(line.substr(name->size() + 1)));
    }

    LenientAnswerHead answer;
    answer.strict = status;
    if (status.size() == 12) answer.strict += ' ';
    answer.strict += "\r\n";
    for (auto& [name, value] : fields) {
        // A copy is changed, so that the received value can still be moved into the headers below.
        std::string strict_value = value;
        std::replace_if(strict_value.begin(), strict_value.end(), http::is_field_control, ' ');
        answer.strict += name;
        answer.strict += ": ";
        // Trimmed a second time, because a control character at either end of the value has just
        // become a space.
        answer.strict += trim_blanks(strict_value);
        answer.strict += "\r\n";
        answer.headers.add(std::string(name), std::move(value));
    }
    answer.strict += "\r\n";
    return answer;
}

std::optional<PlainAnswerHead> read_plain_answer_head(std::string_view head) {
    const auto status_line = http::next_crlf_line(head);
    // Thirteen characters include the space after the code, so a status line that stops at the
    // code is not plain.
    if (!status_line || status_line->size() < 13 || !status_line->starts_with("HTTP/1.1 ") || (*status_line)[12] != ' ' ||
        !std::all_of(status_line->begin() + 9, status_line->begin() + 12, is_digit) ||
        !http::is_plain_text(status_line->substr(13))) {
        return std::nullopt;
    }
    PlainAnswerHead answer;
    for (std::size_t i = 9; i < 12; ++i) answer.status = answer.status * 10 + static_cast<unsigned>((*status_line)[i] - '0');
    // Interim answers are refused because another head follows them, and 204 and 304 because they
    // have no body whatever length they state.
    if (answer.status < 200 || answer.status > 599 || answer.status == 204 || answer.status == 304) return std::nullopt;
    auto fields = http::read_plain_fields(head);
    // The sizes must agree, so a head with bytes that the field reader did not count is refused.
    if (!fields || !fields->length || fields->size != head.size()) return std::nullopt;
    answer.headers = std::move(fields->headers);
    answer.length = *fields->length;
    answer.keep_alive = !fields->close;
    return answer;
}

}  // namespace morvel::upstream
