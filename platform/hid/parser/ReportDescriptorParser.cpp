#include "ReportDescriptorParser.h"

#include <optional>
#include <utility>

#include "ReportDescriptorItems.h"

namespace {

enum MainTag : uint8_t {
    kInput = 0x8,
    kOutput = 0x9,
    kCollection = 0xA,
    kFeature = 0xB,
    kEndCollection = 0xC,
};

enum GlobalTag : uint8_t {
    kUsagePage = 0x0,
    kReportSize = 0x7,
    kReportId = 0x8,
    kReportCount = 0x9,
    kPush = 0xA,
    kPop = 0xB,
};

enum LocalTag : uint8_t {
    kUsage = 0x0,
    kUsageMinimum = 0x1,
    kUsageMaximum = 0x2,
    kDelimiter = 0xA,
};

struct GlobalState {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

struct LocalState {
    std::vector<HidUsageSlot> usages;
    std::optional<uint32_t> usageMinimum;
    std::optional<uint32_t> usageMaximum;
    bool inDelimiter = false;
    HidUsageSlot delimited;
};

class Parser {
public:
    Parser(const uint8_t* descriptor, size_t length) : reader_(descriptor, length) {}

    bool Run(ParsedReportDescriptor& result, std::string* error);

private:
    bool Fail(size_t offset, const std::string& what);
    bool OnMain(const ReportDescriptorItem& item);
    bool OnGlobal(const ReportDescriptorItem& item);
    bool OnLocal(const ReportDescriptorItem& item);
    bool OnCollection(const ReportDescriptorItem& item);
    bool OnReportItem(const ReportDescriptorItem& item, HidReportType type);
    bool CheckLocalStateComplete(const ReportDescriptorItem& item);
    uint32_t Extend(const ReportDescriptorItem& item) const;

    ReportDescriptorItemReader reader_;
    ParsedReportDescriptor parsed_;
    GlobalState global_;
    std::vector<GlobalState> globalStack_;
    LocalState local_;
    size_t collectionDepth_ = 0;
    std::string error_;
};

bool Parser::Fail(size_t offset, const std::string& what) {
    error_ = "report descriptor byte " + std::to_string(offset) + ": " + what;
    return false;
}

// Usages shorter than four bytes take the Usage Page in effect where they are declared.
uint32_t Parser::Extend(const ReportDescriptorItem& item) const {
    if (item.dataSize == 4) {
        return item.data;
    }
    return (global_.usagePage << 16) | (item.data & 0xFFFF);
}

bool Parser::Run(ParsedReportDescriptor& result, std::string* error) {
    result = ParsedReportDescriptor{};
    bool ok = true;
    ReportDescriptorItem item;
    for (;;) {
        auto status = reader_.Next(item);
        if (status == ReportDescriptorItemReader::Status::End) {
            break;
        }
        if (status == ReportDescriptorItemReader::Status::Truncated) {
            ok = Fail(reader_.Offset(), "item runs past the end of the descriptor");
            break;
        }
        switch (item.type) {
        case ReportItemType::Main:
            ok = OnMain(item);
            break;
        case ReportItemType::Global:
            ok = OnGlobal(item);
            break;
        case ReportItemType::Local:
            ok = OnLocal(item);
            break;
        case ReportItemType::Reserved:
        case ReportItemType::Long:
            break; // no defined meaning for the counts: skipped
        }
        if (!ok) {
            break;
        }
    }
    if (ok && collectionDepth_ != 0) {
        ok = Fail(reader_.Offset(), "collection not closed at the end of the descriptor");
    }
    if (ok && local_.inDelimiter) {
        ok = Fail(reader_.Offset(), "delimiter set not closed at the end of the descriptor");
    }
    if (ok && parsed_.topLevelCollections.empty()) {
        ok = Fail(reader_.Offset(), "no top-level collection");
    }
    if (!ok) {
        if (error != nullptr) {
            *error = error_;
        }
        return false;
    }
    result = std::move(parsed_);
    return true;
}

bool Parser::CheckLocalStateComplete(const ReportDescriptorItem& item) {
    if (local_.inDelimiter) {
        return Fail(item.offset, "main item inside an open delimiter set");
    }
    if (local_.usageMinimum.has_value() != local_.usageMaximum.has_value()) {
        return Fail(item.offset, local_.usageMinimum ? "Usage Minimum without Usage Maximum"
                                                     : "Usage Maximum without Usage Minimum");
    }
    return true;
}

bool Parser::OnMain(const ReportDescriptorItem& item) {
    bool ok = true;
    switch (item.tag) {
    case kInput:
        ok = OnReportItem(item, HidReportType::Input);
        break;
    case kOutput:
        ok = OnReportItem(item, HidReportType::Output);
        break;
    case kFeature:
        ok = OnReportItem(item, HidReportType::Feature);
        break;
    case kCollection:
        ok = OnCollection(item);
        break;
    case kEndCollection:
        if (collectionDepth_ == 0) {
            return Fail(item.offset, "End Collection without an open collection");
        }
        --collectionDepth_;
        break;
    default:
        break; // reserved main item: no data field, but it still ends the local state
    }
    local_ = LocalState{};
    return ok;
}

bool Parser::OnCollection(const ReportDescriptorItem& item) {
    if (!CheckLocalStateComplete(item)) {
        return false;
    }
    if (collectionDepth_ >= kMaxCollectionDepth) {
        return Fail(item.offset, "collections nested deeper than " +
                                     std::to_string(kMaxCollectionDepth) + " levels");
    }
    // A collection takes its first usage; a delimited set gives one link node per alias.
    std::vector<HidUsageSpan> aliases;
    if (!local_.usages.empty()) {
        aliases = local_.usages.front().aliases;
    }
    size_t nodes = aliases.size() > 1 ? aliases.size() : 1;
    if (collectionDepth_ == 0) {
        HidTopLevelCollection tlc;
        tlc.usage = aliases.empty() ? global_.usagePage << 16 : aliases.front().first;
        tlc.linkCollectionNodes = nodes;
        parsed_.topLevelCollections.push_back(std::move(tlc));
    } else {
        auto& tlc = parsed_.topLevelCollections.back();
        tlc.linkCollectionNodes += nodes;
        if (tlc.linkCollectionNodes > 0xFFFF) {
            return Fail(item.offset, "more than 65535 collections in one top-level collection");
        }
    }
    ++collectionDepth_;
    return true;
}

bool Parser::OnReportItem(const ReportDescriptorItem& item, HidReportType type) {
    if (collectionDepth_ == 0) {
        return Fail(item.offset, "Input, Output or Feature item outside any collection");
    }
    if (!CheckLocalStateComplete(item)) {
        return false;
    }
    HidMainItem main;
    main.type = type;
    main.flags = item.data;
    main.reportSize = global_.reportSize;
    main.reportCount = global_.reportCount;
    main.usages = std::move(local_.usages);
    if (!main.IsVariable()) {
        for (const auto& slot : main.usages) {
            if (slot.aliases.size() > 1) {
                return Fail(item.offset, "aliased usages on an array item");
            }
        }
    }

    if (global_.reportId != 0) {
        parsed_.numbered[static_cast<size_t>(type)] = true;
    }
    auto& tlc = parsed_.topLevelCollections.back();
    auto& bits = tlc.reportBits[global_.reportId][static_cast<size_t>(type)];
    bits += uint64_t{main.reportSize} * main.reportCount;
    if (bits > kMaxReportBits) {
        return Fail(item.offset, "report longer than 65534 bytes");
    }
    tlc.mainItems.push_back(std::move(main));
    return true;
}

bool Parser::OnGlobal(const ReportDescriptorItem& item) {
    switch (item.tag) {
    case kUsagePage:
        if (item.data > 0xFFFF) {
            return Fail(item.offset, "Usage Page wider than 16 bits");
        }
        global_.usagePage = item.data;
        break;
    case kReportSize:
        global_.reportSize = item.data;
        break;
    case kReportCount:
        global_.reportCount = item.data;
        break;
    case kReportId:
        if (item.data == 0 || item.data > 0xFF) {
            return Fail(item.offset, "Report ID " + std::to_string(item.data) + " outside 1..255");
        }
        global_.reportId = static_cast<uint8_t>(item.data);
        break;
    case kPush:
        if (globalStack_.size() >= kMaxGlobalStackDepth) {
            return Fail(item.offset,
                        "Push deeper than " + std::to_string(kMaxGlobalStackDepth) + " levels");
        }
        globalStack_.push_back(global_);
        break;
    case kPop:
        if (globalStack_.empty()) {
            return Fail(item.offset, "Pop without a matching Push");
        }
        global_ = globalStack_.back();
        globalStack_.pop_back();
        break;
    default:
        break; // logical/physical extents and units do not enter the counts
    }
    return true;
}

bool Parser::OnLocal(const ReportDescriptorItem& item) {
    switch (item.tag) {
    case kUsage:
        if (local_.inDelimiter) {
            local_.delimited.aliases.push_back({Extend(item), Extend(item), false});
        } else {
            uint32_t usage = Extend(item);
            local_.usages.push_back(HidUsageSlot{{{usage, usage, false}}});
        }
        break;
    case kUsageMinimum:
    case kUsageMaximum: {
        if (local_.inDelimiter) {
            return Fail(item.offset,
                        "usage range inside a delimiter set (ranges cannot be aliased)");
        }
        auto& end = item.tag == kUsageMinimum ? local_.usageMinimum : local_.usageMaximum;
        if (end.has_value()) {
            return Fail(item.offset, item.tag == kUsageMinimum
                                         ? "second Usage Minimum before its Usage Maximum"
                                         : "second Usage Maximum before its Usage Minimum");
        }
        end = Extend(item);
        if (local_.usageMinimum && local_.usageMaximum) {
            uint32_t first = *local_.usageMinimum;
            uint32_t last = *local_.usageMaximum;
            local_.usageMinimum.reset();
            local_.usageMaximum.reset();
            if ((first >> 16) != (last >> 16)) {
                return Fail(item.offset, "usage range spans two usage pages");
            }
            if (first > last) {
                return Fail(item.offset, "Usage Minimum above Usage Maximum");
            }
            local_.usages.push_back(HidUsageSlot{{{first, last, true}}});
        }
        break;
    }
    case kDelimiter:
        if (item.data == 1) {
            if (local_.inDelimiter) {
                return Fail(item.offset, "delimiter set opened inside another");
            }
            local_.inDelimiter = true;
        } else if (item.data == 0) {
            if (!local_.inDelimiter) {
                return Fail(item.offset, "delimiter close without an open set");
            }
            local_.inDelimiter = false;
            if (!local_.delimited.aliases.empty()) {
                local_.usages.push_back(std::move(local_.delimited));
            }
            local_.delimited = HidUsageSlot{};
        } else {
            return Fail(item.offset, "Delimiter value " + std::to_string(item.data) +
                                         " (only 0 and 1 are defined)");
        }
        break;
    default:
        break; // designators and strings do not enter the counts
    }
    return true;
}

} // namespace

bool ParseReportDescriptor(const uint8_t* descriptor, size_t length, ParsedReportDescriptor& result,
                           std::string* error) {
    if (descriptor == nullptr && length != 0) {
        if (error != nullptr) {
            *error = "report descriptor: no buffer for " + std::to_string(length) + " bytes";
        }
        result = ParsedReportDescriptor{};
        return false;
    }
    return Parser(descriptor, length).Run(result, error);
}
