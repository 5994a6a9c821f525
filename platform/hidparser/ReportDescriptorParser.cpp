/*
 * Turns the item stream into usages, main items and report bit totals for each top-level
 * collection. Run pulls the items and passes them on by type: global items change state that lasts
 * until it is replaced or popped, local items gather usages for the next main item, and report
 * items combine both into the top-level collection opened last. The first fault ends the loop,
 * because handlers return false through Fail. Results gather in m_parsed and reach the caller only
 * when the whole descriptor has passed.
 */
#include "hidparser/ReportDescriptorParser.h"

#include <optional>
#include <utility>

#include "hidparser/ReportDescriptorItems.h"

namespace {

// Tags are the upper four bits of the prefix byte and mean something only together with the item
// type: 0x8 is Input among main items but Report ID among global ones. Prefix 0x81, for example,
// splits into tag 0x8, type Main and one data byte.
enum MainTag : uint8_t {
    MAIN_INPUT = 0x8,
    MAIN_OUTPUT = 0x9,
    MAIN_COLLECTION = 0xA,
    MAIN_FEATURE = 0xB,
    MAIN_END_COLLECTION = 0xC,
};

enum GlobalTag : uint8_t {
    GLOBAL_USAGE_PAGE = 0x0,
    GLOBAL_REPORT_SIZE = 0x7,
    GLOBAL_REPORT_ID = 0x8,
    GLOBAL_REPORT_COUNT = 0x9,
    GLOBAL_PUSH = 0xA,
    GLOBAL_POP = 0xB,
};

enum LocalTag : uint8_t {
    LOCAL_USAGE = 0x0,
    LOCAL_USAGE_MINIMUM = 0x1,
    LOCAL_USAGE_MAXIMUM = 0x2,
    LOCAL_DELIMITER = 0xA,
};

// Stays in force across main items and collection borders. A reportId of 0 means that none was
// declared, since OnGlobal refuses 0 as a declared ID.
struct GlobalState {
    uint32_t usagePage = 0;
    uint32_t reportSize = 0;
    uint32_t reportCount = 0;
    uint8_t reportId = 0;
};

// Lives until the next main item. One end of a usage range waits in its optional until the other
// arrives; the aliases of an open delimiter set wait in delimited and join usages as a single slot
// when the set closes.
struct LocalState {
    std::vector<HidUsageSlot> usages;
    std::optional<uint32_t> usageMinimum;
    std::optional<uint32_t> usageMaximum;
    bool inDelimiter = false;
    HidUsageSlot delimited;
};

class Parser {
public:
    Parser(const uint8_t* descriptor, size_t length) : m_reader(descriptor, length) {}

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

    ReportDescriptorItemReader m_reader;
    ParsedReportDescriptor m_parsed;
    GlobalState m_global;
    std::vector<GlobalState> m_globalStack;
    LocalState m_local;
    // While this is above 0, the last entry of topLevelCollections is the one being filled.
    size_t m_collectionDepth = 0;
    std::string m_error;
};

bool Parser::Fail(size_t offset, const std::string& what) {
    m_error = "report descriptor byte " + std::to_string(offset) + ": " + what;
    return false;
}

// Usages shorter than four bytes take the Usage Page in effect where they are declared.
uint32_t Parser::Extend(const ReportDescriptorItem& item) const {
    if (item.dataSize == 4) {
        return item.data;
    }
    // On page 0x01, a one-byte usage 0x30 becomes 0x00010030. A later Usage Page item does not
    // change usages already extended here.
    return (m_global.usagePage << 16) | (item.data & 0xFFFF);
}

bool Parser::Run(ParsedReportDescriptor& result, std::string* error) {
    // Emptied before parsing and not touched again until success, so a failed run leaves no
    // partial result.
    result = ParsedReportDescriptor{};
    bool ok = true;
    ReportDescriptorItem item;
    for (;;) {
        auto status = m_reader.Next(item);
        if (status == ReportDescriptorItemReader::Status::End) {
            break;
        }
        if (status == ReportDescriptorItemReader::Status::Truncated) {
            ok = Fail(m_reader.Offset(), "item runs past the end of the descriptor");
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
    // The closing checks run only while ok still holds, so they cannot overwrite the message of an
    // earlier fault.
    if (ok && m_collectionDepth != 0) {
        ok = Fail(m_reader.Offset(), "collection not closed at the end of the descriptor");
    }
    if (ok && m_local.inDelimiter) {
        ok = Fail(m_reader.Offset(), "delimiter set not closed at the end of the descriptor");
    }
    if (ok && m_parsed.topLevelCollections.empty()) {
        ok = Fail(m_reader.Offset(), "no top-level collection");
    }
    if (!ok) {
        if (error != nullptr) {
            *error = m_error;
        }
        return false;
    }
    result = std::move(m_parsed);
    return true;
}

bool Parser::CheckLocalStateComplete(const ReportDescriptorItem& item) {
    if (m_local.inDelimiter) {
        return Fail(item.offset, "main item inside an open delimiter set");
    }
    // OnLocal clears both ends as soon as it has a pair, so an end still set here is one whose
    // partner never came.
    if (m_local.usageMinimum.has_value() != m_local.usageMaximum.has_value()) {
        return Fail(item.offset, m_local.usageMinimum ? "Usage Minimum without Usage Maximum"
                                                      : "Usage Maximum without Usage Minimum");
    }
    return true;
}

bool Parser::OnMain(const ReportDescriptorItem& item) {
    bool ok = true;
    switch (item.tag) {
    case MAIN_INPUT:
        ok = OnReportItem(item, HidReportType::Input);
        break;
    case MAIN_OUTPUT:
        ok = OnReportItem(item, HidReportType::Output);
        break;
    case MAIN_FEATURE:
        ok = OnReportItem(item, HidReportType::Feature);
        break;
    case MAIN_COLLECTION:
        ok = OnCollection(item);
        break;
    case MAIN_END_COLLECTION:
        if (m_collectionDepth == 0) {
            return Fail(item.offset, "End Collection without an open collection");
        }
        --m_collectionDepth;
        break;
    default:
        break; // reserved main item: no data field, but it still ends the local state
    }
    // Reserved tags and End Collection come through here too, so usages declared before them do
    // not reach the next main item.
    m_local = LocalState{};
    return ok;
}

bool Parser::OnCollection(const ReportDescriptorItem& item) {
    if (!CheckLocalStateComplete(item)) {
        return false;
    }
    // Tested before the increment: with the limit at 64, the 64th nested level still opens and the
    // 65th fails.
    if (m_collectionDepth >= MAX_COLLECTION_DEPTH) {
        return Fail(item.offset, "collections nested deeper than " +
                                     std::to_string(MAX_COLLECTION_DEPTH) + " levels");
    }
    // A collection takes its first usage; a delimited set gives one link node per alias.
    std::vector<HidUsageSpan> aliases;
    if (!m_local.usages.empty()) {
        aliases = m_local.usages.front().aliases;
    }
    size_t nodes = aliases.size() > 1 ? aliases.size() : 1;
    if (m_collectionDepth == 0) {
        HidTopLevelCollection tlc;
        // Without a usage the collection gets usage 0 on the current page, so page 0x01 gives
        // 0x00010000. For an aliased set the preferred usage, listed first, is taken.
        tlc.usage = aliases.empty() ? m_global.usagePage << 16 : aliases.front().first;
        tlc.linkCollectionNodes = nodes;
        m_parsed.topLevelCollections.push_back(std::move(tlc));
    } else {
        // Nested collections add their nodes to the enclosing top-level one: an outer collection
        // holding two inner ones, each with a single usage, ends up with 3.
        auto& tlc = m_parsed.topLevelCollections.back();
        tlc.linkCollectionNodes += nodes;
        if (tlc.linkCollectionNodes > 0xFFFF) {
            return Fail(item.offset, "more than 65535 collections in one top-level collection");
        }
    }
    ++m_collectionDepth;
    return true;
}

bool Parser::OnReportItem(const ReportDescriptorItem& item, HidReportType type) {
    if (m_collectionDepth == 0) {
        return Fail(item.offset, "Input, Output or Feature item outside any collection");
    }
    if (!CheckLocalStateComplete(item)) {
        return false;
    }
    HidMainItem main;
    main.type = type;
    main.flags = item.data;
    main.reportSize = m_global.reportSize;
    main.reportCount = m_global.reportCount;
    // The usages can be moved out because OnMain replaces the local state right after this handler
    // returns.
    main.usages = std::move(m_local.usages);
    if (!main.IsVariable()) {
        for (const auto& slot : main.usages) {
            if (slot.aliases.size() > 1) {
                return Fail(item.offset, "aliased usages on an array item");
            }
        }
    }

    // The flag covers the whole descriptor, not one collection, and once set it stays set.
    if (m_global.reportId != 0) {
        m_parsed.numbered[static_cast<size_t>(type)] = true;
    }
    // The depth check above guarantees that an entry exists and is still open.
    auto& tlc = m_parsed.topLevelCollections.back();
    // The first use of an ID creates its totals as zeros. Later items with the same ID and type
    // add to them, so three 1-bit fields followed by one 5-bit padding field make 8 bits.
    auto& bits = tlc.reportBits[m_global.reportId][static_cast<size_t>(type)];
    // Widening before the multiplication matters, as both factors can take up all 32 bits. The sum
    // cannot wrap either, because the earlier total was at most MAX_REPORT_BITS.
    bits += uint64_t{main.reportSize} * main.reportCount;
    if (bits > MAX_REPORT_BITS) {
        return Fail(item.offset, "report longer than 65534 bytes");
    }
    tlc.mainItems.push_back(std::move(main));
    return true;
}

bool Parser::OnGlobal(const ReportDescriptorItem& item) {
    switch (item.tag) {
    case GLOBAL_USAGE_PAGE:
        // Extend shifts the page into the high half of a 32-bit usage, where a wider value would
        // lose its upper bits.
        if (item.data > 0xFFFF) {
            return Fail(item.offset, "Usage Page wider than 16 bits");
        }
        m_global.usagePage = item.data;
        break;
    case GLOBAL_REPORT_SIZE:
        m_global.reportSize = item.data;
        break;
    case GLOBAL_REPORT_COUNT:
        m_global.reportCount = item.data;
        break;
    case GLOBAL_REPORT_ID:
        // An ID item without data bytes reads as 0 and is refused here as well.
        if (item.data == 0 || item.data > 0xFF) {
            return Fail(item.offset, "Report ID " + std::to_string(item.data) + " outside 1..255");
        }
        m_global.reportId = static_cast<uint8_t>(item.data);
        break;
    case GLOBAL_PUSH:
        if (m_globalStack.size() >= MAX_GLOBAL_STACK_DEPTH) {
            return Fail(item.offset,
                        "Push deeper than " + std::to_string(MAX_GLOBAL_STACK_DEPTH) + " levels");
        }
        // Push saves a copy and leaves the current values in force. Pop brings back all four
        // fields, the report ID included, but does not touch the local state.
        m_globalStack.push_back(m_global);
        break;
    case GLOBAL_POP:
        if (m_globalStack.empty()) {
            return Fail(item.offset, "Pop without a matching Push");
        }
        m_global = m_globalStack.back();
        m_globalStack.pop_back();
        break;
    default:
        break; // logical/physical extents and units do not enter the counts
    }
    return true;
}

bool Parser::OnLocal(const ReportDescriptorItem& item) {
    switch (item.tag) {
    case LOCAL_USAGE:
        if (m_local.inDelimiter) {
            m_local.delimited.aliases.push_back({Extend(item), Extend(item), false});
        } else {
            uint32_t usage = Extend(item);
            m_local.usages.push_back(HidUsageSlot{{{usage, usage, false}}});
        }
        break;
    case LOCAL_USAGE_MINIMUM:
    case LOCAL_USAGE_MAXIMUM: {
        if (m_local.inDelimiter) {
            return Fail(item.offset,
                        "usage range inside a delimiter set (ranges cannot be aliased)");
        }
        // The two ends may come in either order; whichever arrives second completes the range.
        auto& end = item.tag == LOCAL_USAGE_MINIMUM ? m_local.usageMinimum : m_local.usageMaximum;
        if (end.has_value()) {
            return Fail(item.offset, item.tag == LOCAL_USAGE_MINIMUM
                                         ? "second Usage Minimum before its Usage Maximum"
                                         : "second Usage Maximum before its Usage Minimum");
        }
        end = Extend(item);
        if (m_local.usageMinimum && m_local.usageMaximum) {
            uint32_t first = *m_local.usageMinimum;
            uint32_t last = *m_local.usageMaximum;
            // Clearing both ends lets another range follow before the same main item.
            m_local.usageMinimum.reset();
            m_local.usageMaximum.reset();
            // Each end was extended with the page in force at its own item, so a Usage Page item
            // between them can cause this. Once the pages match, comparing the full values
            // compares the usages.
            if ((first >> 16) != (last >> 16)) {
                return Fail(item.offset, "usage range spans two usage pages");
            }
            if (first > last) {
                return Fail(item.offset, "Usage Minimum above Usage Maximum");
            }
            m_local.usages.push_back(HidUsageSlot{{{first, last, true}}});
        }
        break;
    }
    case LOCAL_DELIMITER:
        if (item.data == 1) {
            if (m_local.inDelimiter) {
                return Fail(item.offset, "delimiter set opened inside another");
            }
            m_local.inDelimiter = true;
        } else if (item.data == 0) {
            if (!m_local.inDelimiter) {
                return Fail(item.offset, "delimiter close without an open set");
            }
            m_local.inDelimiter = false;
            // A set closed without any usage adds no slot, so code that takes a slot's first alias
            // always finds one.
            if (!m_local.delimited.aliases.empty()) {
                m_local.usages.push_back(std::move(m_local.delimited));
            }
            // Starts the next set with no aliases left over from this one.
            m_local.delimited = HidUsageSlot{};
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
    // A null pointer with length 0 is let through: the reader answers End without reading, and Run
    // then fails for lack of a top-level collection.
    if (descriptor == nullptr && length != 0) {
        if (error != nullptr) {
            *error = "report descriptor: no buffer for " + std::to_string(length) + " bytes";
        }
        result = ParsedReportDescriptor{};
        return false;
    }
    // A new Parser for each call keeps state from passing between descriptors.
    return Parser(descriptor, length).Run(result, error);
}
