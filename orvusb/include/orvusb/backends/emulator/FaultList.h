// The emulator's fault list, as ORVUSB_EMULATOR_FAULTS spells it: comma-separated entries
// KIND@TARGET or KIND@TARGETxCOUNT.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace orvusb {

enum class FaultKind {
    // Acting before the frame arrives, so they can only target what the header tells.
    NoHeader, // nohdr: the header write reports 1 byte
    NoAck,    // noack: the acknowledgement read delivers nothing
    Refuse,   // refuse: the acknowledgement byte is 0x00
    Timeout,  // timeout: the acknowledgement read waits its whole timeout, then delivers nothing
    Unplug,   // unplug: from this exchange on the device is gone
    // Acting at or after the frame.
    ShortFrame, // shortframe: the frame write reports one byte less; the device stores nothing
    ShortEcho,  // shortecho: the echo read delivers one byte less
    BadSum,     // badsum: the echo's last byte is changed
    Mismatch,   // mismatch: one echo byte is changed and the echo's sum fixed to match
};

enum class FaultTarget {
    Exchange, // #N: exchanges N to N + COUNT - 1, counting every header from 1
    Finish,   // finish: the first COUNT finishing exchanges
    Block,    // B: the first COUNT exchanges carrying block B's frame
};

struct FaultEntry {
    FaultKind kind;
    FaultTarget target;
    std::uint64_t number = 0; // N for Exchange, B for Block
    std::uint64_t count = 1;

    bool operator==(const FaultEntry&) const = default;
};

bool ActsBeforeFrame(FaultKind kind);
std::string_view FaultKindName(FaultKind kind);

struct FaultListError {
    std::string message; // one line, naming the entry and what is wrong with it
};

// Parses a whole list; an empty list is no faults. Any malformed entry refuses the whole list.
std::variant<std::vector<FaultEntry>, FaultListError> ParseFaultList(std::string_view list);

} // namespace orvusb
