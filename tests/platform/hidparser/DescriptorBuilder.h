// Writes small report descriptors item by item, so a test reads like the descriptor it feeds.
// Values take the shortest data width that holds them unless a width is given.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

class DescriptorBuilder {
public:
    // Main item data bits.
    static constexpr uint32_t DATA = 0x00, CONSTANT = 0x01, ARRAY = 0x00, VARIABLE = 0x02;
    static constexpr uint8_t PHYSICAL = 0x00, APPLICATION = 0x01, LOGICAL = 0x02;

    DescriptorBuilder& UsagePage(uint32_t page) { return Short(1, 0x0, page); }
    DescriptorBuilder& ReportSize(uint32_t bits) { return Short(1, 0x7, bits); }
    DescriptorBuilder& ReportId(uint32_t id) { return Short(1, 0x8, id); }
    DescriptorBuilder& ReportCount(uint32_t count) { return Short(1, 0x9, count); }
    DescriptorBuilder& LogicalMaximum(uint32_t value) { return Short(1, 0x2, value); }
    DescriptorBuilder& Push() { return Short(1, 0xA, 0, 0); }
    DescriptorBuilder& Pop() { return Short(1, 0xB, 0, 0); }

    DescriptorBuilder& Usage(uint32_t usage) { return Short(2, 0x0, usage); }
    // Four data bytes: the page travels in the high half.
    DescriptorBuilder& ExtendedUsage(uint16_t page, uint16_t id) {
        return Short(2, 0x0, (uint32_t{page} << 16) | id, 4);
    }
    DescriptorBuilder& UsageMinimum(uint32_t usage) { return Short(2, 0x1, usage); }
    DescriptorBuilder& UsageMaximum(uint32_t usage) { return Short(2, 0x2, usage); }
    DescriptorBuilder& UsageRange(uint32_t first, uint32_t last) {
        return UsageMinimum(first).UsageMaximum(last);
    }
    DescriptorBuilder& OpenDelimiter() { return Short(2, 0xA, 1, 1); }
    DescriptorBuilder& CloseDelimiter() { return Short(2, 0xA, 0, 1); }

    DescriptorBuilder& Input(uint32_t flags) { return Short(0, 0x8, flags, 1); }
    DescriptorBuilder& Output(uint32_t flags) { return Short(0, 0x9, flags, 1); }
    DescriptorBuilder& Feature(uint32_t flags) { return Short(0, 0xB, flags, 1); }
    DescriptorBuilder& Collection(uint8_t type) { return Short(0, 0xA, type, 1); }
    DescriptorBuilder& EndCollection() { return Short(0, 0xC, 0, 0); }

    // Fields of one main item: Report Size, Report Count, then the item itself.
    DescriptorBuilder& Inputs(uint32_t size, uint32_t count, uint32_t flags) {
        return ReportSize(size).ReportCount(count).Input(flags);
    }

    DescriptorBuilder& LongItem(uint8_t tag, std::initializer_list<uint8_t> data) {
        m_bytes.push_back(0xFE);
        m_bytes.push_back(static_cast<uint8_t>(data.size()));
        m_bytes.push_back(tag);
        m_bytes.insert(m_bytes.end(), data);
        return *this;
    }
    DescriptorBuilder& Raw(std::initializer_list<uint8_t> raw) {
        m_bytes.insert(m_bytes.end(), raw);
        return *this;
    }

    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    DescriptorBuilder& Short(uint8_t type, uint8_t tag, uint32_t value, int width = -1) {
        if (width < 0) {
            width = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
        }
        static constexpr uint8_t SIZE_CODE[5] = {0, 1, 2, 0, 3};
        m_bytes.push_back(static_cast<uint8_t>((tag << 4) | (type << 2) | SIZE_CODE[width]));
        for (int i = 0; i < width; ++i) {
            m_bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
        return *this;
    }

    std::vector<uint8_t> m_bytes;
};
