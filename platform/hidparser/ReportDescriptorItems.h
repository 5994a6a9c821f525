// Splits a HID report descriptor into its items without interpreting them. Every read is
// checked against the end of the buffer, so any byte sequence is safe to feed in.
#pragma once

#include <cstddef>
#include <cstdint>

enum class ReportItemType : uint8_t { Main = 0, Global = 1, Local = 2, Reserved = 3, Long = 4 };

struct ReportDescriptorItem {
    ReportItemType type = ReportItemType::Main;
    uint8_t tag = 0;      // bTag of a short item, bLongItemTag of a long item
    uint8_t dataSize = 0; // 0, 1, 2 or 4 for short items; up to 255 for long items
    uint32_t data = 0;    // little-endian value of a short item's data, zero-extended
    size_t offset = 0;    // where the item's prefix byte stands in the descriptor
};

class ReportDescriptorItemReader {
public:
    enum class Status { Item, End, Truncated };

    ReportDescriptorItemReader(const uint8_t* descriptor, size_t length)
        : m_descriptor(descriptor), m_length(length) {}

    // Reads the next item. Truncated means the item at Offset() claims more bytes than remain;
    // the reader then stays there and keeps answering Truncated.
    Status Next(ReportDescriptorItem& item);

    size_t Offset() const { return m_offset; }

private:
    const uint8_t* m_descriptor;
    size_t m_length;
    size_t m_offset = 0;
};
