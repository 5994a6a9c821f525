#include "hidparser/HidpCaps.h"

#include <algorithm>

#include "hidparser/ReportDescriptorParser.h"

namespace {

struct ReportTypeCounts {
    uint64_t buttonCaps = 0;
    uint64_t valueCaps = 0;
    uint64_t dataIndices = 0;
};

// Constant fields without a real usage only fill the report out to its layout.
bool IsPadding(const HidMainItem& item) {
    if (!item.IsConstant()) {
        return false;
    }
    return std::all_of(item.usages.begin(), item.usages.end(),
                       [](const HidUsageSlot& slot) { return slot.IsZero(); });
}

void CountMainItem(const HidMainItem& item, ReportTypeCounts& counts) {
    if (item.reportCount == 0 || IsPadding(item)) {
        return;
    }
    if (item.IsConstant() && !item.IsVariable()) {
        return; // a constant array selects nothing
    }
    // A data field that names no usage at all is described under usage 0.
    static const std::vector<HidUsageSlot> NO_USAGE{HidUsageSlot{{{0, 0, false}}}};
    const auto& usages = item.usages.empty() ? NO_USAGE : item.usages;

    if (!item.IsVariable()) {
        // Every listed usage is a value the array can report, however few fields it has.
        counts.buttonCaps += usages.size();
        for (const auto& slot : usages) {
            counts.dataIndices += slot.aliases.front().Size();
        }
        return;
    }

    // Usages are handed out to the fields in order, only as many as there are fields; the
    // last one used covers any fields left over. Aliases share their field but each is
    // described, and indexed, on its own.
    uint64_t caps = 0;
    uint64_t fieldsLeft = item.reportCount;
    for (const auto& slot : usages) {
        if (fieldsLeft == 0) {
            break;
        }
        if (slot.IsRange()) {
            uint64_t used = std::min(slot.aliases.front().Size(), fieldsLeft);
            caps += 1;
            counts.dataIndices += used;
            fieldsLeft -= used;
        } else {
            caps += slot.aliases.size();
            counts.dataIndices += slot.aliases.size();
            fieldsLeft -= 1;
        }
    }
    if (item.reportSize == 1) {
        counts.buttonCaps += caps;
    } else {
        counts.valueCaps += caps;
    }
}

// Longest report of the type over all report IDs, with the report ID byte that the HID
// library always counts; zero when the collection has no fields of that type.
uint64_t ReportByteLength(const HidTopLevelCollection& tlc, HidReportType type) {
    uint64_t longest = 0;
    for (const auto& [reportId, bits] : tlc.reportBits) {
        uint64_t typeBits = bits[static_cast<size_t>(type)];
        if (typeBits != 0) {
            longest = std::max(longest, (typeBits + 7) / 8 + 1);
        }
    }
    return longest;
}

bool FitsInRecord(const ReportTypeCounts& counts) {
    return counts.buttonCaps <= 0xFFFF && counts.valueCaps <= 0xFFFF &&
           counts.dataIndices <= 0xFFFF;
}

} // namespace

bool ComputeHidpCaps(const uint8_t* descriptor, size_t length,
                     std::vector<HIDP_CAPS>& perTopLevelCollection, std::string* error) {
    perTopLevelCollection.clear();
    ParsedReportDescriptor parsed;
    if (!ParseReportDescriptor(descriptor, length, parsed, error)) {
        return false;
    }
    return ComputeHidpCaps(parsed, perTopLevelCollection, error);
}

bool ComputeHidpCaps(const ParsedReportDescriptor& parsed,
                     std::vector<HIDP_CAPS>& perTopLevelCollection, std::string* error) {
    perTopLevelCollection.clear();
    std::vector<HIDP_CAPS> records;
    for (size_t index = 0; index < parsed.topLevelCollections.size(); ++index) {
        const auto& tlc = parsed.topLevelCollections[index];
        ReportTypeCounts counts[HID_REPORT_TYPE_COUNT];
        for (const auto& item : tlc.mainItems) {
            CountMainItem(item, counts[static_cast<size_t>(item.type)]);
        }
        for (const auto& typeCounts : counts) {
            if (!FitsInRecord(typeCounts)) {
                if (error != nullptr) {
                    *error = "report descriptor: top-level collection " + std::to_string(index) +
                             " has more than 65535 capabilities or data indices of one type";
                }
                return false;
            }
        }

        HIDP_CAPS caps{};
        caps.Usage = static_cast<USHORT>(tlc.usage & 0xFFFF);
        caps.UsagePage = static_cast<USHORT>(tlc.usage >> 16);
        caps.InputReportByteLength =
            static_cast<USHORT>(ReportByteLength(tlc, HidReportType::Input));
        caps.OutputReportByteLength =
            static_cast<USHORT>(ReportByteLength(tlc, HidReportType::Output));
        caps.FeatureReportByteLength =
            static_cast<USHORT>(ReportByteLength(tlc, HidReportType::Feature));
        caps.NumberLinkCollectionNodes = static_cast<USHORT>(tlc.linkCollectionNodes);

        const auto& in = counts[static_cast<size_t>(HidReportType::Input)];
        const auto& out = counts[static_cast<size_t>(HidReportType::Output)];
        const auto& feature = counts[static_cast<size_t>(HidReportType::Feature)];
        caps.NumberInputButtonCaps = static_cast<USHORT>(in.buttonCaps);
        caps.NumberInputValueCaps = static_cast<USHORT>(in.valueCaps);
        caps.NumberInputDataIndices = static_cast<USHORT>(in.dataIndices);
        caps.NumberOutputButtonCaps = static_cast<USHORT>(out.buttonCaps);
        caps.NumberOutputValueCaps = static_cast<USHORT>(out.valueCaps);
        caps.NumberOutputDataIndices = static_cast<USHORT>(out.dataIndices);
        caps.NumberFeatureButtonCaps = static_cast<USHORT>(feature.buttonCaps);
        caps.NumberFeatureValueCaps = static_cast<USHORT>(feature.valueCaps);
        caps.NumberFeatureDataIndices = static_cast<USHORT>(feature.dataIndices);
        records.push_back(caps);
    }
    perTopLevelCollection = std::move(records);
    return true;
}
