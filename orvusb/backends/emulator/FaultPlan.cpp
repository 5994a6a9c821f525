#include "orvusb/backends/emulator/FaultPlan.h"

#include "orvusb/backends/emulator/DeviceModel.h"

namespace orvusb {

FaultPlan::FaultPlan(const std::vector<FaultEntry>& entries) {
    for (const FaultEntry& entry : entries) {
        m_slots.push_back({entry, entry.count});
    }
}

bool FaultPlan::MatchesHeader(const Slot& slot) const {
    const FaultEntry& e = slot.entry;
    switch (e.target) {
    case FaultTarget::Exchange:
        // An unplugged device stays unplugged, so COUNT means nothing for it.
        if (e.kind == FaultKind::Unplug) {
            return m_exchange >= e.number;
        }
        return m_exchange >= e.number && m_exchange - e.number < e.count;
    case FaultTarget::Finish:
        // The finishing command is the only three-byte frame, and the header tells the length.
        return slot.hitsLeft > 0 && m_announced == FINISH_FRAME_LENGTH;
    case FaultTarget::Block:
        return false;
    }
    return false;
}

bool FaultPlan::MatchesFrame(const Slot& slot, std::span<const std::uint8_t> frame) const {
    const FaultEntry& e = slot.entry;
    if (e.target != FaultTarget::Block) {
        return MatchesHeader(slot);
    }
    if (slot.hitsLeft == 0 || m_announced != BLOCK_FRAME_LENGTH || frame.size() < 3 ||
        frame[0] != BLOCK_WRITE_CODE) {
        return false;
    }
    const std::uint64_t block = (std::uint64_t{frame[1]} << 8) | frame[2];
    return block == e.number;
}

FaultKind FaultPlan::Hit(Slot& slot) {
    if (slot.hitsLeft > 0) {
        --slot.hitsLeft;
    }
    return slot.entry.kind;
}

std::optional<FaultKind> FaultPlan::AtHeader(std::uint64_t exchange, std::size_t announced) {
    m_exchange = exchange;
    m_announced = announced;
    for (Slot& slot : m_slots) {
        if (MatchesHeader(slot)) {
            if (ActsBeforeFrame(slot.entry.kind)) {
                return Hit(slot);
            }
            // An earlier entry acting later on this exchange wins over the ones behind it.
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::optional<FaultKind> FaultPlan::AtFrame(std::span<const std::uint8_t> frame) {
    for (Slot& slot : m_slots) {
        // Entries acting before the frame had their turn at the header.
        if (!ActsBeforeFrame(slot.entry.kind) && MatchesFrame(slot, frame)) {
            return Hit(slot);
        }
    }
    return std::nullopt;
}

} // namespace orvusb
