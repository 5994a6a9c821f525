#include "ReportDescriptorItems.h"

namespace {

constexpr uint8_t kLongItemPrefix = 0xFE;
constexpr size_t kLongItemHeader = 3; // prefix, bDataSize, bLongItemTag

} // namespace

ReportDescriptorItemReader::Status ReportDescriptorItemReader::Next(ReportDescriptorItem& item) {
    if (offset_ >= length_) {
        return Status::End;
    }
    size_t remaining = length_ - offset_;
    const uint8_t* at = descriptor_ + offset_;
    uint8_t prefix = at[0];

    if (prefix == kLongItemPrefix) {
        if (remaining < kLongItemHeader) {
            return Status::Truncated;
        }
        size_t dataSize = at[1];
        if (remaining - kLongItemHeader < dataSize) {
            return Status::Truncated;
        }
        item = ReportDescriptorItem{};
        item.type = ReportItemType::Long;
        item.tag = at[2];
        item.dataSize = static_cast<uint8_t>(dataSize);
        item.offset = offset_;
        offset_ += kLongItemHeader + dataSize;
        return Status::Item;
    }

    static constexpr uint8_t kDataBytes[4] = {0, 1, 2, 4};
    size_t dataSize = kDataBytes[prefix & 0x03];
    if (remaining - 1 < dataSize) {
        return Status::Truncated;
    }
    item = ReportDescriptorItem{};
    item.type = static_cast<ReportItemType>((prefix >> 2) & 0x03);
    item.tag = static_cast<uint8_t>(prefix >> 4);
    item.dataSize = static_cast<uint8_t>(dataSize);
    item.offset = offset_;
    for (size_t i = 0; i < dataSize; ++i) {
        item.data |= static_cast<uint32_t>(at[1 + i]) << (8 * i);
    }
    offset_ += 1 + dataSize;
    return Status::Item;
}
