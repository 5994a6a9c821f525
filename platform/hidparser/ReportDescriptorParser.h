// Reads a HID report descriptor into what the capability counting needs: for each top-level
// collection its usage, its link collection nodes, its main items with the usages that the
// local state gave them, and the bit totals of every report it takes part in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

enum class HidReportType : uint8_t { Input = 0, Output = 1, Feature = 2 };
constexpr size_t HID_REPORT_TYPE_COUNT = 3;

// Limits that keep the parser's memory and work bounded whatever the bytes.
constexpr size_t MAX_GLOBAL_STACK_DEPTH = 64;
constexpr size_t MAX_COLLECTION_DEPTH = 64;

// One usage or one usage range, as extended 32-bit usages (page in the high half).
struct HidUsageSpan {
    uint32_t first = 0;
    uint32_t last = 0;
    bool isRange = false;

    uint64_t Size() const { return uint64_t{last} - first + 1; }
};

// What the local state attached to one control: a single usage, a usage range, or a delimited
// set of aliased single usages (the first one listed is the preferred usage).
struct HidUsageSlot {
    std::vector<HidUsageSpan> aliases;

    bool IsRange() const { return aliases.size() == 1 && aliases[0].isRange; }
    bool IsZero() const {
        return aliases.size() == 1 && !aliases[0].isRange && (aliases[0].first & 0xFFFF) == 0;
    }
};

struct HidMainItem {
    HidReportType type = HidReportType::Input;
    uint32_t flags = 0; // the main item's data: bit 0 constant, bit 1 variable, ...
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    std::vector<HidUsageSlot> usages;

    bool IsConstant() const { return (flags & 0x01) != 0; }
    bool IsVariable() const { return (flags & 0x02) != 0; }
};

struct HidTopLevelCollection {
    uint32_t usage = 0; // extended usage: page in the high half
    size_t linkCollectionNodes = 0;
    std::vector<HidMainItem> mainItems;
    // Report ID (0 when the descriptor declares none) -> bits per report type.
    std::map<uint8_t, std::array<uint64_t, HID_REPORT_TYPE_COUNT>> reportBits;
};

struct ParsedReportDescriptor {
    std::vector<HidTopLevelCollection> topLevelCollections;
    // Per report type, whether any main item of that type stands under a Report ID. The kernel
    // keeps the same flag: reports of a numbered type travel with their ID byte, the others
    // without one.
    std::array<bool, HID_REPORT_TYPE_COUNT> numbered{};
};

// Largest report, in bits, that a capability record's 16-bit byte length can still describe.
constexpr uint64_t MAX_REPORT_BITS = (uint64_t{0xFFFF} - 1) * 8;

// Returns false with a message naming the fault and its byte offset when the descriptor is
// malformed; result is then left empty.
bool ParseReportDescriptor(const uint8_t* descriptor, size_t length, ParsedReportDescriptor& result,
                           std::string* error);
