// Decides which fault entry, if any, acts on the current exchange, stage by stage, from what the
// device has seen so far: at the header it knows the exchange's number and announced length, at
// the frame also the frame's bytes. Exactly one entry acts on an exchange at most: the first in
// the list that matches, and only it uses up one of its COUNT.
#pragma once

#include "orvusb/backends/emulator/FaultList.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace orvusb {

class FaultPlan {
public:
    FaultPlan() = default;
    explicit FaultPlan(const std::vector<FaultEntry>& entries);

    // A header started exchange `exchange` (counted from 1) announcing `announced` bytes.
    // Returns the fault that acts before the frame, if the first entry matching what the header
    // tells is one of those. An entry aimed at a block cannot match yet and is passed over.
    std::optional<FaultKind> AtHeader(std::uint64_t exchange, std::size_t announced);

    // The host presented `frame` on the frame pipe in the current exchange. Returns the fault
    // that acts at or after the frame, if any.
    std::optional<FaultKind> AtFrame(std::span<const std::uint8_t> frame);

private:
    struct Slot {
        FaultEntry entry;
        std::uint64_t hitsLeft;
    };

    bool MatchesHeader(const Slot& slot) const;
    bool MatchesFrame(const Slot& slot, std::span<const std::uint8_t> frame) const;
    FaultKind Hit(Slot& slot);

    std::vector<Slot> m_slots;
    std::uint64_t m_exchange = 0;
    std::size_t m_announced = 0;
};

} // namespace orvusb
