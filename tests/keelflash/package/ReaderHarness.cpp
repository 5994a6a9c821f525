/*
 * Runs the fast reader over package text held in memory and reports the first point where it
 * disagrees with the reference reader. One reference result is compared with four fast loads: two
 * choices of vectors, one with a sink and three buffers, and one from a stream. Every fast load
 * writes to the shared g_flashImage, so its image has to be compared before the next load starts.
 * A second part builds random packages, mostly valid data records mixed with damaged ones, as
 * input for that comparison.
 */
#include "ReaderHarness.h"

#include "ReferenceReader.h"
#include "package/FlashImage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <stdexcept>
#include <utility>
#include <vector>

namespace {

// An anonymous temporary file holding `bytes`, positioned at its start.
std::FILE* TemporaryFileWith(const std::string& bytes) {
    // ScanPackage is given the bare descriptor, past stdio's buffer. The flush puts the bytes into
    // the file and the seek moves the descriptor back to 0; without them the scan would start at
    // the wrong place or miss bytes.
    std::FILE* file = std::tmpfile();
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
        std::fflush(file) != 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        throw std::runtime_error(std::string("temporary file for a package: ") +
                                 std::strerror(errno));
    }
    return file;
}

} // namespace

std::string ContentsOfFile(std::FILE* file) {
    std::string text;
    // Rewinding also flushes what was written last and allows the change from writing to reading
    // on the same FILE.
    std::rewind(file);
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, file)) > 0) {
        // Appends by length, so NUL bytes in the diagnostics are kept.
        text.append(block, got);
    }
    return text;
}

namespace {

// Keeps what the reader gives it and copies it out only when the reader lets it go, as a digest
// on its own thread would read it: bytes the reader overwrote too early come out changed.
class HoldingSink final : public PackageBytesSink {
public:
    // Only the pointer is stored; the bytes stay in the reader's buffer until Release copies them.
    void Take(const char* bytes, size_t size) override { m_held.emplace_back(bytes, size); }
    void Release(size_t keep) override {
        // Oldest first, so m_seen grows in file order. With three pieces held and keep at 1, the
        // first two are copied and the third stays a bare pointer.
        while (m_held.size() > keep) {
            m_seen.append(m_held.front().first, m_held.front().second);
            m_held.pop_front();
        }
    }
    std::string m_seen;

private:
    std::deque<std::pair<const char*, size_t>> m_held;
};

// The line of the byte at `offset`, counted one character at a time: a line ends at a carriage
// return, or at a line feed that does not follow one.
uint64_t LineAt(const std::string& bytes, uint64_t offset) {
    uint64_t line = 1;
    for (uint64_t i = 0; i < offset; ++i) {
        line += bytes[i] == '\r' || (bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r'));
    }
    return line;
}

} // namespace

FastLoad LoadFast(const std::string& bytes, size_t chunkSize, ScannerVectors vectors, size_t slots,
                  std::string* sinkSaw) {
    AllocateFlashImage();
    std::FILE* package = TemporaryFileWith(bytes);
    FastLoad load;
    std::FILE* out = std::tmpfile();
    // One allocation holds all slots, and it must outlive the sink's use of its pointers.
    std::vector<char> buffer(slots * ScannerSlotSize(chunkSize));
    // Not erased first: the reader erases the image itself, and a block it missed shows.
    std::memset(g_flashImage, 'Z', FLASH_IMAGE_SIZE);
    HoldingSink sink;
    ScanPackage(fileno(package), out, load.report, buffer.data(), chunkSize, vectors,
                sinkSaw != nullptr ? &sink : nullptr, slots);
    // A piece that the reader never released is absent from m_seen, so CompareFastWith sees the
    // text come out short.
    if (sinkSaw != nullptr) {
        *sinkSaw = sink.m_seen;
    }
    load.diagnostics = ContentsOfFile(out);
    std::fclose(out);
    std::fclose(package);
    return load;
}

namespace {

std::string CompareFastWith(const ReferenceLoad& reference, const std::vector<char>& image,
                            const std::string& bytes, const FastLoad& fast, bool sink = false,
                            const std::string& sinkSaw = {}) {
    // Checked first: a sink must get the whole file even when the package is damaged or has text
    // after its end record.
    if (sink && (!fast.report.readToEnd || sinkSaw != bytes)) {
        return "the sink did not see the file as it is (" + std::to_string(sinkSaw.size()) +
               " of " + std::to_string(bytes.size()) + " bytes)";
    }
    if (fast.report.result != reference.result) {
        return "outcome differs: fast " + std::to_string(static_cast<int>(fast.report.result)) +
               ", reference " + std::to_string(static_cast<int>(reference.result));
    }
    if (fast.report.damage != reference.damage) {
        return std::string("damage differs: fast '") + PackageDamageText(fast.report.damage) +
               "', reference '" + PackageDamageText(reference.damage) + "'";
    }
    // The whole texts are compared; only the message is cut to 2000 characters each.
    if (fast.diagnostics != reference.diagnostics) {
        return "diagnostics differ:\nfast:\n" + fast.diagnostics.substr(0, 2000) +
               "\nreference:\n" + reference.diagnostics.substr(0, 2000);
    }
    if (fast.report.checksumErrors != reference.checksumErrors) {
        return "checksum error counts differ";
    }
    const PackageLoadReport& report = fast.report;
    if (report.recordsByType != reference.recordsByType) {
        return "record counts differ";
    }
    // The addresses mean something only once a data byte was placed, so with no data they are left
    // out.
    if (report.dataBytes != reference.dataBytes ||
        (report.dataBytes != 0 && (report.lowestAddress != reference.lowestAddress ||
                                   report.highestAddress != reference.highestAddress))) {
        return "data extent differs";
    }
    // Both ends of a range are included, hence the 1: landing on 0x10 to 0x1F is 16 bytes. The sum
    // is held against the reference only when foldedMore is 0, that is, when the list is complete.
    uint64_t folded = 0;
    for (const FoldedData& entry : report.folded) {
        folded += uint64_t{entry.landsLast} - entry.landsFirst + 1;
        if (entry.intendedLast - entry.intendedFirst != entry.landsLast - entry.landsFirst) {
            return "a folded entry's intended and landing ranges differ in size";
        }
    }
    if (report.foldedMore == 0 && folded != reference.foldedBytes) {
        return "folded data differs: fast " + std::to_string(folded) + " bytes, reference " +
               std::to_string(reference.foldedBytes);
    }
    // The line is counted while reading; here it is counted again from the start.
    if (report.result == PackageLoadResult::Damaged &&
        report.damage != PackageDamage::MissingEndRecord) {
        const uint64_t line = LineAt(bytes, report.stopOffset);
        if (report.stopLine != line) {
            return "stop line differs: fast " + std::to_string(report.stopLine) + ", counted " +
                   std::to_string(line);
        }
    }
    if (std::memcmp(g_flashImage, image.data(), FLASH_IMAGE_SIZE) != 0) {
        size_t at = 0;
        // Needs no bound, since memcmp has already found a difference. The position counts
        // characters, two to a flash byte, so character 33 lies in byte 16.
        while (g_flashImage[at] == image[at]) {
            ++at;
        }
        return "images differ first at character " + std::to_string(at);
    }
    return {};
}

} // namespace

std::string CompareWithReference(const std::string& bytes, size_t chunkSize) {
    // Kept between calls to reuse its memory; LoadReference refills it each time. Together with
    // g_flashImage this means that two calls must not run at once.
    static std::vector<char> image;
    const ReferenceLoad reference = LoadReference(bytes, image);
    for (ScannerVectors vectors : {ScannerVectors::Widest, ScannerVectors::Baseline}) {
        std::string difference =
            CompareFastWith(reference, image, bytes, LoadFast(bytes, chunkSize, vectors));
        if (!difference.empty()) {
            return (vectors == ScannerVectors::Widest ? "widest vectors: " : "baseline vectors: ") +
                   difference;
        }
    }
    // A sink with buffers to spare, as info's digest has them: the reader reads on into the
    // other buffers while the sink holds the earlier ones.
    std::string sinkSaw;
    // The sink's text is passed on separately, because FastLoad has no place for it.
    const FastLoad withSink = LoadFast(bytes, chunkSize, ScannerVectors::Widest, 3, &sinkSaw);
    std::string difference = CompareFastWith(reference, image, bytes, withSink, true, sinkSaw);
    if (!difference.empty()) {
        return "three buffers and a sink: " + difference;
    }
    // From a stream each read is scanned as it comes, whatever its size.
    difference = CompareFastWith(reference, image, bytes, LoadFastFromStream(bytes, chunkSize));
    if (!difference.empty()) {
        return "from a stream in pieces: " + difference;
    }
    return {};
}

namespace {

// The same six characters that the reference takes as separators. Picking with % 6 leaves out the
// terminating NUL.
constexpr char WHITE_SPACE[] = " \t\n\v\f\r";

// Writes the lowest `digits` hex digits, highest first, and drops what is above them: 300 (0x12C)
// in two digits gives "2C".
std::string Hex(unsigned value, int digits, bool lower) {
    static constexpr char UPPER[] = "0123456789ABCDEF";
    static constexpr char LOWER[] = "0123456789abcdef";
    std::string text;
    for (int i = digits - 1; i >= 0; --i) {
        text += (lower ? LOWER : UPPER)[(value >> (4 * i)) & 15];
    }
    return text;
}

// Builds one record whose checksum brings the sum of all its bytes to 0 modulo 256. For type 0,
// address 0x0010 and data AB CD the sum is 0x18A, so the checksum is 0x100 - 0x8A = 0x76 and the
// text is ":02001000ABCD76".
std::string Record(std::mt19937& random, unsigned type, unsigned address,
                   const std::vector<uint8_t>& data, bool wrongChecksum) {
    const bool lower = random() % 4 == 0;
    unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
    std::string text = ":";
    text += Hex(static_cast<unsigned>(data.size()), 2, lower);
    text += Hex(address, 4, lower);
    text += Hex(type, 2, lower);
    for (uint8_t byte : data) {
        text += Hex(byte, 2, lower);
        sum += byte;
    }
    // The outer mask turns 256 into 0 when the sum is already a multiple of 256.
    unsigned checksum = (256 - (sum & 0xFF)) & 0xFF;
    if (wrongChecksum) {
        // Adds 1 to 255 modulo 256, which can never come back to the right value.
        checksum = (checksum + 1 + random() % 255) & 0xFF;
    }
    return text + Hex(checksum, 2, lower);
}

std::vector<uint8_t> Bytes(std::mt19937& random, size_t count) {
    std::vector<uint8_t> bytes(count);
    for (uint8_t& byte : bytes) {
        byte = static_cast<uint8_t>(random());
    }
    return bytes;
}

// Twelve of the twenty draws give a plain data record, so that a package usually gets some way
// before an odd token stops it. `wrong` spoils the checksum of one built record in six; the cases
// that write their text directly ignore it.
std::string OddToken(std::mt19937& random) {
    const bool wrong = random() % 6 == 0;
    switch (random() % 20) {
    // Extended address records: now and then with a nonzero address field, or with 0 to 3 data
    // bytes where two are needed, to reach each way such a record can be refused.
    case 0:
        return Record(random, 0x04, random() % 8 == 0 ? 1 + random() % 0xFFFF : 0,
                      Bytes(random, random() % 4 == 0 ? random() % 4 : 2), wrong);
    case 1:
        return Record(random, 0x02, 0, random() % 2 ? std::vector<uint8_t>{0, 0} : Bytes(random, 2),
                      wrong);
    // Half of these are types 1, 3 or 5, which the reference counts and passes over; the others
    // may be any type, mostly unknown ones.
    case 2:
        return Record(random,
                      static_cast<unsigned>(random() % 2 ? 1 + 2 * (random() % 3) : random() % 256),
                      random() % 0x10000, Bytes(random, random() % 5), wrong);
    // Up to 13 characters, few enough to end inside any field. The token may be empty, or hold
    // white space that splits it in two.
    case 3: {
        std::string token = random() % 2 ? ":" : "";
        const size_t length = random() % 14;
        while (token.size() < length) {
            token += static_cast<char>(random() % 3 ? "0123456789ABCDEFfa:G"[random() % 20]
                                                    : static_cast<char>(random()));
        }
        return token;
    }
    case 4: { // a character that is no hex digit, or a NUL, somewhere in a record
        std::string token =
            Record(random, 0, random() % 0x10000, Bytes(random, random() % 20), wrong);
        token[random() % token.size()] = random() % 3 == 0 ? '\0' : static_cast<char>(random());
        return token;
    }
    case 5: { // long tokens, now and then longer than the reader's carry area
        // A record has 11 characters besides its data: mark, count, address, type and checksum.
        // Length 289 gives 139 data bytes, written as count 8B, which reads as negative and fails
        // the length test.
        const size_t length = random() % 8 == 0 ? 4000 + random() % 5000 : 90 + random() % 200;
        std::string token = random() % 2 ? Record(random, 0, random() % 0x10000,
                                                  Bytes(random, (length - 11) / 2), wrong)
                                         : std::string(length, "0123456789ABCDEF"[random() % 16]);
        if (random() % 3 == 0) {
            token[random() % token.size()] = '\0';
        }
        return token;
    }
    case 6: // a negative byte count that passes the length test
        // The count is a signed byte, so FC is -4 and asks for 2 * -4 + 11 = 3 characters, just
        // what ":FC" has. FF is -1 and fits when six zeros follow.
        return std::string(":")
            .append(Hex(0xFB + random() % 5, 2, false))
            .append(random() % 7, '0');
    case 7:
        // Only the upper-case text ends a load; the lower-case one is an ordinary type 1 record
        // and reading goes on.
        return random() % 2 ? ":00000001ff" : ":00000001FF";
    default: {
        // At most 127 bytes, the largest count that stays positive as a signed byte.
        const size_t count = random() % 8 == 0 ? random() % 128 : 16;
        return Record(random, 0, random() % 0x10000, Bytes(random, count), wrong);
    }
    }
}

} // namespace

std::string OddPackage(std::mt19937& random) {
    std::string text;
    // With no tokens the text is empty or only the end record, which covers the smallest packages.
    const unsigned tokens = random() % 200;
    for (unsigned i = 0; i < tokens; ++i) {
        std::string token = OddToken(random);
        if (token == ":00000001FF" && random() % 4 != 0) {
            continue; // keep most packages going past the odd end record
        }
        text += token;
        // At least one separator, or two tokens would run together; up to three, so a carriage
        // return and a line feed may meet as one line end or stand alone.
        const unsigned spaces = 1 + (random() % 4 == 0 ? random() % 3 : 0);
        for (unsigned k = 0; k < spaces; ++k) {
            text += WHITE_SPACE[random() % 6];
        }
    }
    // One package in four gets no closing end record, so that running out of text is tried too.
    if (random() % 4 != 0) {
        text += ":00000001FF";
        if (random() % 2) {
            text += "\r\nanything after the end record\n";
        }
    }
    return text;
}
