/*
 * Turns one line of script text into a Command or an error. The line is cut into words that are
 * views into the caller's text, and helpers that return false on malformed input read numbers,
 * byte lists and kinds from them; ParseLine turns that false into a message carrying the line
 * number and the whole line. A trailing wait time comes off before the operands are counted, so
 * the count checks after it see operands alone. No state is kept between calls. HexString goes the
 * other way, from bytes to text.
 */
#include "UhidScript.h"

#include <charconv>
#include <cstdio>

namespace uhid_script {
namespace {

// The words are valid only as long as the text behind `text`. Runs of separators give no empty
// words, and the '\r' of a CRLF line end is dropped like a space.
std::vector<std::string_view> SplitWords(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\r')) {
            ++at;
        }
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\r') {
            ++end;
        }
        if (end > at) {
            words.push_back(text.substr(at, end - at));
        }
        at = end;
    }
    return words;
}

// A 0x prefix overrides defaultBase: "10" gives 10 in base 10 and 16 in base 16, "0x10" gives 16
// in both. A sign, trailing characters or a value over 32 bits gives false.
bool ParseNumber(std::string_view word, std::uint32_t& value, int defaultBase = 10) {
    int base = defaultBase;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        word.remove_prefix(2);
        base = 16;
    }
    if (word.empty()) {
        return false;
    }
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, base);
    return ec == std::errc() && end == word.data() + word.size();
}

// An empty range succeeds and adds nothing, so callers that need a byte check for one themselves.
// "ff" gives 255; "100" is 256 and fails, with the bytes before it already appended.
bool ParseBytes(const std::vector<std::string_view>& words, std::size_t from, std::size_t to,
                std::vector<std::uint8_t>& bytes) {
    for (std::size_t i = from; i < to; ++i) {
        std::uint32_t value = 0;
        if (!ParseNumber(words[i], value, 16) || value > 0xFF) {
            return false;
        }
        bytes.push_back(static_cast<std::uint8_t>(value));
    }
    return true;
}

bool ParseKind(std::string_view word, ReportKind& kind) {
    if (word == "feature") {
        kind = ReportKind::Feature;
    } else if (word == "input") {
        kind = ReportKind::Input;
    } else if (word == "output") {
        kind = ReportKind::Output;
    } else {
        return false;
    }
    return true;
}

// Takes a trailing "within MS" off `words`.
bool TakeWithin(std::vector<std::string_view>& words, int& milliseconds) {
    // "expect pad output 05 within 100" shrinks from six words to four and sets 100. Without
    // "within" the default stays and the result is still true.
    if (words.size() >= 2 && words[words.size() - 2] == "within") {
        std::uint32_t value = 0;
        if (!ParseNumber(words.back(), value)) {
            return false;
        }
        milliseconds = static_cast<int>(value);
        words.resize(words.size() - 2);
    }
    return true;
}

} // namespace

std::string HexString(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // Holds a space, two digits and the terminating zero.
    char cell[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(cell, sizeof cell, i ? " %02x" : "%02x", bytes[i]);
        text += cell;
    }
    return text;
}

std::optional<Command> ParseLine(std::string_view text, int line,
                                 std::optional<ParseError>& error) {
    auto words = SplitWords(text);
    if (words.empty() || words[0].starts_with('#')) {
        return std::nullopt;
    }
    // Blank and malformed lines both return nullopt; only a set `error` tells them apart. It is
    // not cleared here, so the caller must pass an empty one.
    auto fail = [&](std::string message) -> std::optional<Command> {
        error = ParseError{line, std::move(message) + ": " + std::string(text)};
        return std::nullopt;
    };
    Command command{};
    command.line = line;
    const std::string_view op = words[0];
    // Handled before TakeWithin and taken from the raw line, so that inner spacing and a closing
    // "within 5" stay part of the text. Only one space after the command is dropped.
    if (op == "print") {
        command.op = Op::Print;
        command.device = std::string(text.substr(text.find("print") + 5));
        if (!command.device.empty() && command.device[0] == ' ') {
            command.device.erase(0, 1);
        }
        return command;
    }
    if (!TakeWithin(words, command.milliseconds)) {
        return fail("bad 'within' time");
    }
    if (words.size() < 2) {
        return fail("missing operand");
    }
    command.device = std::string(words[1]);
    std::uint32_t number = 0;
    if (op == "create") {
        command.op = Op::Create;
        std::size_t i = 2;
        // Settings must come before rdesc, since each word after it is read as a byte. The split
        // is at the first '=', so "name=a=b" gives "a=b".
        for (; i < words.size() && words[i] != "rdesc"; ++i) {
            const auto word = words[i];
            const auto equals = word.find('=');
            if (equals == std::string_view::npos) {
                return fail("expected KEY=VALUE or rdesc");
            }
            const auto key = word.substr(0, equals);
            const auto value = word.substr(equals + 1);
            if (key == "serial") {
                command.create.serial = std::string(value);
            } else if (key == "name") {
                command.create.productName = std::string(value);
            } else if (key == "vendor" && ParseNumber(value, number, 16)) {
                command.create.vendor = number;
            } else if (key == "product" && ParseNumber(value, number, 16)) {
                command.create.product = number;
            } else if (key == "version" && ParseNumber(value, number, 16)) {
                command.create.version = number;
            } else {
                // A known numeric key with an unreadable value ends here too, because the parse is
                // part of its condition.
                return fail("bad setting '" + std::string(word) + "'");
            }
        }
        if (i == words.size() ||
            !ParseBytes(words, i + 1, words.size(), command.create.descriptor) ||
            command.create.descriptor.empty()) {
            return fail("create needs 'rdesc' and the descriptor's bytes");
        }
        return command;
    }
    if (op == "on-get" || op == "on-set") {
        command.op = op == "on-get" ? Op::OnGet : Op::OnSet;
        if (words.size() < 5 || !ParseKind(words[2], command.kind) ||
            !ParseNumber(words[3], number) || number > 0xFF) {
            return fail("expected NAME KIND ID ...");
        }
        // Stored now because `number` is reused for the errno below.
        command.reportId = static_cast<std::uint8_t>(number);
        if (words[4] == "error") {
            // Zero is refused because error 0 in a Command stands for a good answer.
            if (words.size() != 6 || !ParseNumber(words[5], number) || number == 0) {
                return fail("expected 'error ERRNO'");
            }
            command.error = static_cast<int>(number);
        } else if (command.op == Op::OnGet && words[4] == "reply") {
            if (!ParseBytes(words, 5, words.size(), command.bytes)) {
                return fail("bad reply bytes");
            }
        } else if (command.op != Op::OnSet || words[4] != "ok" || words.size() != 5) {
            // "ok" as the fifth and last word of an on-set is the one form that passes by this
            // branch, leaving error at 0; "reply" on an on-set is refused here.
            return fail("expected reply HEX..., ok or error ERRNO");
        }
        return command;
    }
    if (op == "input" || op == "expect") {
        command.op = op == "input" ? Op::Input : Op::Expect;
        std::size_t first = 2;
        if (command.op == Op::Expect) {
            if (words.size() < 3) {
                return fail("expect needs a kind");
            }
            // ParseKind does not fit here: each word also chooses between a set report and a plain
            // output.
            if (words[2] == "output") {
                command.kind = ReportKind::Output;
            } else if (words[2] == "set-feature" || words[2] == "set-output") {
                command.expectSetReport = true;
                command.kind = words[2] == "set-feature" ? ReportKind::Feature : ReportKind::Output;
            } else {
                return fail("expect kinds are output, set-feature, set-output");
            }
            first = 3;
        }
        if (!ParseBytes(words, first, words.size(), command.bytes) || command.bytes.empty()) {
            return fail("bad report bytes");
        }
        return command;
    }
    if (op == "wait-ms") {
        command.op = Op::WaitMs;
        if (words.size() != 2 || !ParseNumber(words[1], number)) {
            return fail("expected wait-ms MS");
        }
        command.milliseconds = static_cast<int>(number);
        return command;
    }
    // The commands left take exactly one operand.
    if (words.size() != 2) {
        return fail("too many operands");
    }
    if (op == "wait-opened") {
        command.op = Op::WaitOpened;
    } else if (op == "wait-closed") {
        command.op = Op::WaitClosed;
    } else if (op == "wait-file") {
        command.op = Op::WaitFile;
    } else if (op == "touch") {
        command.op = Op::Touch;
    } else if (op == "destroy") {
        command.op = Op::Destroy;
    } else {
        return fail("unknown command");
    }
    return command;
}

} // namespace uhid_script
