/*
 * Turns lists of spans (an address and its bytes) into Intel HEX text or a flat device image, and
 * makes such lists itself. SampleSpans and RandomSpans fill spans from the caller's generator,
 * WriteIntelHex cuts them into records through RecordText, and ImageOfSpans copies the same spans
 * into one array. The text and the image therefore describe the same data, apart from checksums
 * spoiled on request. The generator is shared state: each draw moves it on, so changing the order
 * of draws changes the output for a given seed.
 */
#include "tools/PackageWriter.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t DEVICE_BYTES = 0x1000000;

// Appends to the caller's string by reference, so that string must outlive this object.
class RecordText {
public:
    RecordText(std::string& out, bool lowerCase)
        : m_out(out), m_digits(lowerCase ? LOWER : UPPER) {}

    // The checksum makes all bytes of the record add up to 0 modulo 256. Type 4 with the data 00
    // 12 sums to 0x18, so the checksum is 0xE8 and the line reads :020000040012E8.
    void Record(unsigned type, uint32_t offset, const uint8_t* data, size_t count,
                bool wrongChecksum, const std::string& lineEnd) {
        unsigned sum = 0;
        m_out += ':';
        Byte(static_cast<uint8_t>(count), sum);
        Byte(static_cast<uint8_t>(offset >> 8), sum);
        Byte(static_cast<uint8_t>(offset), sum);
        Byte(static_cast<uint8_t>(type), sum);
        for (size_t i = 0; i < count; ++i) {
            Byte(data[i], sum);
        }
        unsigned checksum = (256u - (sum & 0xFFu)) & 0xFFu;
        if (wrongChecksum) {
            // XOR with a nonzero constant always changes the byte, so the result cannot be right
            // by chance.
            checksum ^= 0x5Au;
        }
        unsigned ignored = 0;
        Byte(static_cast<uint8_t>(checksum), ignored);
        m_out += lineEnd;
    }

private:
    static constexpr char UPPER[] = "0123456789ABCDEF";
    static constexpr char LOWER[] = "0123456789abcdef";
    void Byte(uint8_t value, unsigned& sum) {
        m_out += m_digits[value >> 4];
        m_out += m_digits[value & 15];
        sum += value;
    }
    std::string& m_out;
    const char* m_digits;
};

std::vector<uint8_t> RandomBytes(std::mt19937& random, size_t count) {
    std::vector<uint8_t> bytes(count);
    std::uniform_int_distribution<unsigned> byte(0, 255);
    for (uint8_t& value : bytes) {
        value = static_cast<uint8_t>(byte(random));
    }
    return bytes;
}

} // namespace

std::string WriteIntelHex(const std::vector<PackageSpan>& spans,
                          const PackageWriterOptions& options, std::mt19937& random) {
    size_t records = 0;
    for (const PackageSpan& span : spans) {
        // Rounds up to whole records and adds one: 64 bytes at 16 per record count as 5. This is
        // an estimate, as cuts at 64 KiB boundaries can add records, so the loop below checks its
        // index against wrong.size().
        records += (span.bytes.size() + options.recordBytes - 1) / options.recordBytes + 1;
    }
    std::vector<bool> wrong(records, false);
    // With no records, records - 1 would wrap around to a huge value, hence the separate case.
    std::uniform_int_distribution<size_t> pick(0, records == 0 ? 0 : records - 1);
    for (unsigned i = 0; i < options.checksumErrors && records > 0; ++i) {
        wrong[pick(random)] = true;
    }

    std::string out;
    RecordText text(out, options.lowerCase);
    size_t record = 0;
    // No address has -1 as its upper half, so even data at address 0 gets an address record first.
    long upper = -1;
    for (const PackageSpan& span : spans) {
        size_t done = 0;
        while (done < span.bytes.size()) {
            const uint32_t address = span.address + static_cast<uint32_t>(done);
            size_t count = std::min<size_t>(options.recordBytes, span.bytes.size() - done);
            if (!options.crossSegments) {
                // Ends the record at the 64 KiB boundary: at 0x1FFF0 there is room for 16 bytes,
                // and the rest starts a new record at 0x20000.
                count = std::min<size_t>(count, 0x10000 - (address & 0xFFFF));
            }
            if (static_cast<long>(address >> 16) != upper) {
                upper = address >> 16;
                const uint8_t field[2] = {static_cast<uint8_t>(upper >> 8),
                                          static_cast<uint8_t>(upper)};
                text.Record(0x04, 0, field, 2, false, options.lineEnd);
            }
            text.Record(0x00, address & 0xFFFF, span.bytes.data() + done, count,
                        record < wrong.size() && wrong[record], options.lineEnd);
            ++record;
            done += count;
            // A record that ran over a boundary leaves the reader's upper bits unchanged.
            if (static_cast<long>((address + count) >> 16) != upper && done < span.bytes.size()) {
                upper = -1;
            }
        }
    }
    out += ":00000001FF" + options.lineEnd;
    return out;
}

// Places and sizes are fixed and only the bytes are random. The list is not in address order: the
// span at 0x1FFF0 follows one at 0x12C064, so the writer must also go back to a lower segment.
std::vector<PackageSpan> SampleSpans(std::mt19937& random) {
    std::vector<PackageSpan> spans;
    auto add = [&](uint32_t address, size_t count) {
        spans.push_back({address, RandomBytes(random, count)});
    };
    add(0x000000, 4 * 4096);            // blocks 0-3
    add(0x00F800, 4096);                // blocks 15-16, across the first 64 KiB boundary
    add(0x12C000 + 100, 3000);          // part of block 300
    add(0x1FFF0, 64);                   // across 0x20000
    add(0x7F0000, 8192);                // blocks 2032-2033
    add(0xEAFFF0, 4096);                // blocks 3759-3760, across 0xEB0000
    add(0xEB0000 + 5 * 4096, 2 * 4096); // blocks 3765-3766, the highest an upgrade sends
    return spans;
}

// A maxBytes of 0 counts as 1, and a length above limit is cut to it. The start range includes
// limit - bytes, so a span may end exactly at limit. Spans may overlap.
std::vector<PackageSpan> RandomSpans(std::mt19937& random, unsigned count, unsigned maxBytes,
                                     uint32_t limit) {
    std::vector<PackageSpan> spans;
    std::uniform_int_distribution<unsigned> size(1, std::max(1u, maxBytes));
    for (unsigned i = 0; i < count; ++i) {
        const uint32_t bytes = std::min<uint32_t>(size(random), limit);
        std::uniform_int_distribution<uint32_t> start(0, limit - bytes);
        spans.push_back({start(random), RandomBytes(random, bytes)});
    }
    return spans;
}

// Bytes that no span covers stay 0xFF, and where spans overlap the later one wins. Each span must
// end within DEVICE_BYTES.
std::vector<uint8_t> ImageOfSpans(const std::vector<PackageSpan>& spans) {
    std::vector<uint8_t> image(DEVICE_BYTES, 0xFF);
    for (const PackageSpan& span : spans) {
        std::copy(span.bytes.begin(), span.bytes.end(), image.begin() + span.address);
    }
    return image;
}
