/*
 * Walks a descriptor from front to back, one item per call, and moves the offset past an item only
 * once all of it is known to fit. When the answer is End or Truncated, the caller's item keeps its
 * old contents.
 */
#include "hidparser/ReportDescriptorItems.h"

namespace {

constexpr uint8_t LONG_ITEM_PREFIX = 0xFE;
constexpr size_t LONG_ITEM_HEADER = 3; // prefix, bDataSize, bLongItemTag

} // namespace

ReportDescriptorItemReader::Status ReportDescriptorItemReader::Next(ReportDescriptorItem& item) {
    if (m_offset >= m_length) {
        return Status::End;
    }
    size_t remaining = m_length - m_offset;
    const uint8_t* at = m_descriptor + m_offset;
    uint8_t prefix = at[0];

    // This test must come first: decoded as a short item, 0xFE would pass for a reserved item with
    // two data bytes.
    if (prefix == LONG_ITEM_PREFIX) {
        if (remaining < LONG_ITEM_HEADER) {
            return Status::Truncated;
        }
        size_t dataSize = at[1];
        if (remaining - LONG_ITEM_HEADER < dataSize) {
            return Status::Truncated;
        }
        item = ReportDescriptorItem{};
        item.type = ReportItemType::Long;
        item.tag = at[2];
        item.dataSize = static_cast<uint8_t>(dataSize);
        item.offset = m_offset;
        m_offset += LONG_ITEM_HEADER + dataSize;
        return Status::Item;
    }

    static constexpr uint8_t DATA_BYTES[4] = {0, 1, 2, 4};
    // Size code 3 stands for four bytes, not three.
    size_t dataSize = DATA_BYTES[prefix & 0x03];
    if (remaining - 1 < dataSize) {
        return Status::Truncated;
    }
    item = ReportDescriptorItem{};
    item.type = static_cast<ReportItemType>((prefix >> 2) & 0x03);
    item.tag = static_cast<uint8_t>(prefix >> 4);
    item.dataSize = static_cast<uint8_t>(dataSize);
    item.offset = m_offset;
    for (size_t i = 0; i < dataSize; ++i) {
        // Bytes 0x34 0x12 give 0x1234.
        item.data |= static_cast<uint32_t>(at[1 + i]) << (8 * i);
    }
    m_offset += 1 + dataSize;
    return Status::Item;
}
