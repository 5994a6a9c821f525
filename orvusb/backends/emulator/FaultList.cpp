#include "orvusb/backends/emulator/FaultList.h"

#include <array>
#include <charconv>
#include <optional>
#include <utility>

namespace orvusb {
namespace {

constexpr std::array<std::pair<std::string_view, FaultKind>, 9> KINDS{{
    {"nohdr", FaultKind::NoHeader},
    {"noack", FaultKind::NoAck},
    {"refuse", FaultKind::Refuse},
    {"timeout", FaultKind::Timeout},
    {"unplug", FaultKind::Unplug},
    {"shortframe", FaultKind::ShortFrame},
    {"shortecho", FaultKind::ShortEcho},
    {"badsum", FaultKind::BadSum},
    {"mismatch", FaultKind::Mismatch},
}};

// A block number travels in 16 bits of the frame.
constexpr std::uint64_t LARGEST_BLOCK_TARGET = 0xFFFF;
constexpr std::uint64_t LARGEST_NUMBER = 0xFFFFFFFFu;

// Plain decimal digits only: no sign, no spaces, no hexadecimal.
std::optional<std::uint64_t> ParseDecimal(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    for (char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size() || value > LARGEST_NUMBER) {
        return std::nullopt;
    }
    return value;
}

std::variant<FaultEntry, std::string> ParseEntry(std::string_view entry) {
    const std::size_t at = entry.find('@');
    if (at == std::string_view::npos) {
        return std::string("expected KIND@TARGET");
    }
    const std::string_view kindName = entry.substr(0, at);
    std::optional<FaultKind> kind;
    for (const auto& [name, value] : KINDS) {
        if (name == kindName) {
            kind = value;
        }
    }
    if (!kind) {
        return "unknown kind \"" + std::string(kindName) +
               "\" (known: nohdr noack refuse timeout unplug shortframe shortecho badsum "
               "mismatch)";
    }
    std::string_view target = entry.substr(at + 1);
    FaultEntry result{*kind, FaultTarget::Exchange, 0, 1};
    if (const std::size_t x = target.find('x'); x != std::string_view::npos) {
        const auto count = ParseDecimal(target.substr(x + 1));
        if (!count || *count == 0) {
            return std::string("COUNT after 'x' must be a decimal number of at least 1");
        }
        result.count = *count;
        target = target.substr(0, x);
    }
    if (target == "finish") {
        result.target = FaultTarget::Finish;
    } else if (target.starts_with('#')) {
        const auto number = ParseDecimal(target.substr(1));
        if (!number || *number == 0) {
            return std::string("#N needs an exchange number of at least 1");
        }
        result.target = FaultTarget::Exchange;
        result.number = *number;
    } else {
        const auto block = ParseDecimal(target);
        if (!block || *block > LARGEST_BLOCK_TARGET) {
            return std::string("TARGET must be #N, finish or a block number from 0 to 65535");
        }
        result.target = FaultTarget::Block;
        result.number = *block;
        if (ActsBeforeFrame(result.kind)) {
            return std::string(FaultKindName(result.kind)) +
                   " acts before the frame arrives, when its block is not yet known: its target "
                   "must be #N or finish";
        }
    }
    return result;
}

} // namespace

bool ActsBeforeFrame(FaultKind kind) {
    switch (kind) {
    case FaultKind::NoHeader:
    case FaultKind::NoAck:
    case FaultKind::Refuse:
    case FaultKind::Timeout:
    case FaultKind::Unplug:
        return true;
    default:
        return false;
    }
}

std::string_view FaultKindName(FaultKind kind) {
    for (const auto& [name, value] : KINDS) {
        if (value == kind) {
            return name;
        }
    }
    return "?";
}

std::variant<std::vector<FaultEntry>, FaultListError> ParseFaultList(std::string_view list) {
    std::vector<FaultEntry> entries;
    if (list.empty()) {
        return entries;
    }
    std::size_t position = 0;
    for (unsigned index = 1;; ++index) {
        const std::size_t comma = list.find(',', position);
        const std::string_view entry = list.substr(position, comma - position);
        auto parsed = ParseEntry(entry);
        if (auto* why = std::get_if<std::string>(&parsed)) {
            return FaultListError{"ORVUSB_EMULATOR_FAULTS: entry " + std::to_string(index) + " \"" +
                                  std::string(entry) + "\": " + *why};
        }
        entries.push_back(std::get<FaultEntry>(parsed));
        if (comma == std::string_view::npos) {
            break;
        }
        position = comma + 1;
    }
    return entries;
}

} // namespace orvusb
