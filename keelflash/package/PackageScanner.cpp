#include "package/PackageScanner.h"

#include "package/DataRecordRun.h"
#include "package/FileLayer.h"
#include "package/FlashImage.h"
#include "package/HexTables.h"
#include "package/LineEnds.h"
#include "package/PackageBytesSink.h"
#include "package/PackageReader.h"
#include "package/RecordWindow.h"
#include "package/RecordWindowAvx2.h"
#include "package/TokenScan.h"

#include <cerrno>
#include <cstring>
#include <string>

using namespace hex_tables;

namespace {

constexpr char END_OF_FILE_RECORD[] = ":00000001FF";
constexpr size_t DEVICE_BYTES = FLASH_IMAGE_SIZE / 2;

struct DefaultWindow {
    static constexpr size_t MAX_LENGTH = record_window::MAX_LENGTH;
    static bool Measure(const char* token, size_t length, uint8_t& low,
                        record_window::RecordHead& head) {
        return record_window::Measure(token, length, low, head);
    }
};

void TakeDataRecords(data_record_run::Run& run, std::bitset<4096>& written) {
    data_record_run::Take<DefaultWindow>(run, g_flashImage, written);
}

#if defined(KEELFLASH_RECORD_WINDOW_AVX2)
struct Avx2Window {
    static constexpr size_t MAX_LENGTH = record_window::MAX_LENGTH;
    [[gnu::target("avx2")]] static bool Measure(const char* token, size_t length, uint8_t& low,
                                                record_window::RecordHead& head) {
        return record_window_avx2::Measure(token, length, low, head);
    }
};

// The same loop compiled for AVX2 as a whole, so that Measure is inlined into it.
[[gnu::target("avx2")]] void TakeDataRecordsAvx2(data_record_run::Run& run,
                                                 std::bitset<4096>& written) {
    data_record_run::Take<Avx2Window>(run, g_flashImage, written);
}

const bool HAVE_AVX2 = __builtin_cpu_supports("avx2");
#endif

class Scanner {
public:
    Scanner(int fd, std::FILE* out, PackageLoadReport& report, char* buffer, size_t chunkSize,
            ScannerVectors vectors, PackageBytesSink* sink, size_t slots)
        : m_fd(fd), m_out(out), m_report(report), m_buffer(buffer), m_slots(slots),
          m_base(buffer + SCANNER_CARRY_SIZE), m_pos(m_base), m_end(m_base), m_chunkSize(chunkSize),
          m_widest(vectors == ScannerVectors::Widest), m_sink(sink) {}

    void Run();
    // Reads what is left of the file for the sink, after reading has stopped.
    void Drain();
    // Lets the sink go without reading on: it has seen the file to its end only if reading got
    // there.
    bool ReleaseSink();
    bool Stream() const { return m_stream; }

private:
    // Moves the `keep` bytes at m_pos in front of the block and reads the next block behind them.
    void Refill(size_t keep);
    uint64_t OffsetOf(const char* at) const {
        return m_chunkOffset + static_cast<uint64_t>(at - m_base);
    }
    bool TryDataRecords();
    bool TryRecord();
    bool HandleToken(const char* token, size_t length); // false: reading stops
    bool HandleMeasuredToken(const char* token, size_t length, uint8_t low);
    bool HandleRecord(const char* token, size_t length);
    void HandleLongToken();
    void PrintLongTokenData(uint64_t start, uint64_t dataLength, bool seekable, std::FILE* kept);
    void SkipRestOfToken();
    // Notes the line of the token at `at`, which stopped reading; the block holds it.
    void NoteStopLine(const char* at) {
        if (m_report.result == PackageLoadResult::Damaged) {
            // The token's first character ends no line, so what stands before it is no matter.
            m_report.stopLine =
                1 + m_lineEnds - line_ends::Count(at, static_cast<size_t>(m_end - at), '\0');
        }
    }
    // Data records wrote `bytes` bytes between device addresses lowest and highest.
    void NoteData(uint64_t lowest, uint64_t highest, uint64_t bytes) {
        if (m_report.dataBytes == 0 || lowest < m_report.lowestAddress) {
            m_report.lowestAddress = static_cast<uint32_t>(lowest);
        }
        if (m_report.dataBytes == 0 || highest > m_report.highestAddress) {
            m_report.highestAddress = static_cast<uint32_t>(highest);
        }
        m_report.dataBytes += bytes;
    }
    void NoteFoldedData(uint64_t address, uint64_t count);
    void Stop(PackageLoadResult result, PackageDamage damage) {
        m_report.result = result;
        m_report.damage = damage;
    }

    const int m_fd;
    std::FILE* const m_out;
    PackageLoadReport& m_report;
    char* const m_buffer;
    const size_t m_slots;
    size_t m_slot = 0; // the buffer m_base is in
    char* m_base;
    char* m_pos;
    char* m_end;
    const size_t m_chunkSize;
    const bool m_widest;
    uint64_t m_chunkOffset = 0; // file offset of m_base
    uint64_t m_nextOffset = 0;  // file offset of the next read
    bool m_eof = false;
    bool m_stopped = false; // a token ended reading with an outcome
    uint8_t m_extendedAddress = 0;
    uint32_t m_foldedExtendedAddress = 0; // the latest extended linear address if above 0xFF
    PackageBytesSink* const m_sink;
    uint64_t m_lineEnds = 0; // line ends in the bytes read so far
    char m_lastRead = '\0';  // the last byte read so far: a line end may span two reads
    // A pipe, FIFO or terminal: its writer may keep it open after the end record, so each read
    // is scanned as it comes rather than after a whole block has been gathered.
    const bool m_stream = !IsSeekablePackageFile(m_fd);
};

void Scanner::Refill(size_t keep) {
    // The next buffer in turn; a sink may still be working on the others.
    m_slot = (m_slot + 1) % m_slots;
    m_base = m_buffer + m_slot * ScannerSlotSize(m_chunkSize) + SCANNER_CARRY_SIZE;
    std::memmove(m_base - keep, m_pos, keep);
    m_pos = m_base - keep;
    if (m_sink != nullptr) {
        m_sink->Release(m_slots - 1);
    }
    size_t filled = 0;
    while (filled < m_chunkSize) {
        const std::ptrdiff_t got = ReadPackageFile(m_fd, m_base + filled, m_chunkSize - filled);
        if (got > 0) {
            filled += static_cast<size_t>(got);
            if (m_stream) {
                break;
            }
            continue;
        }
        if (got < 0) {
            m_report.error = errno; // a read error counts as the end of the file
        }
        m_eof = true;
        break;
    }
    m_chunkOffset = m_nextOffset;
    m_nextOffset += filled;
    m_report.bytesRead = m_nextOffset;
    m_end = m_base + filled;
    m_lineEnds += line_ends::Count(m_base, filled, m_lastRead);
    if (filled > 0) {
        m_lastRead = m_base[filled - 1];
    }
    if (m_sink != nullptr && filled > 0) {
        m_sink->Take(m_base, filled);
    }
    std::memset(m_end, ' ', SCANNER_PADDING); // the sentinel that ends every search in the block
}

void Scanner::Run() {
    for (;;) {
        while (m_pos < m_end && ClassOf(*m_pos) == WHITE_SPACE) {
            ++m_pos;
        }
        if (m_pos == m_end) {
            if (m_stopped) {
                return;
            }
            if (m_eof) {
                Stop(PackageLoadResult::Damaged, PackageDamage::MissingEndRecord);
                return;
            }
            Refill(0);
            continue;
        }
        if (*m_pos == ':' && (TryDataRecords() || TryRecord())) {
            continue;
        }
        char* stop = const_cast<char*>(token_scan::FindDelimiter(m_pos));
        if (stop == m_end && !m_eof) {
            const size_t partial = static_cast<size_t>(m_end - m_pos);
            if (partial > SCANNER_CARRY_SIZE) {
                HandleLongToken();
                return;
            }
            Refill(partial);
            continue;
        }
        ++m_report.tokens;
        m_report.stopOffset = OffsetOf(m_pos);
        if (!HandleToken(m_pos, static_cast<size_t>(stop - m_pos))) {
            NoteStopLine(m_pos);
            return;
        }
        m_pos = stop;
        if (stop < m_end && *stop == '\0') {
            SkipRestOfToken();
        }
    }
}

void Scanner::SkipRestOfToken() {
    for (;;) {
        while (m_pos < m_end && ClassOf(*m_pos) != WHITE_SPACE) {
            ++m_pos;
        }
        if (m_pos < m_end || m_eof) {
            return;
        }
        Refill(0);
    }
}

// Takes the run of short data records at m_pos (see DataRecordRun.h); false when there is none.
bool Scanner::TryDataRecords() {
    if (m_foldedExtendedAddress != 0) {
        return false; // each record's folded address is noted on the general path
    }
    data_record_run::Run run{m_pos, m_end, m_extendedAddress};
#if defined(KEELFLASH_RECORD_WINDOW_AVX2)
    if (m_widest && HAVE_AVX2) {
        TakeDataRecordsAvx2(run, m_report.writtenBlocks);
    } else {
        TakeDataRecords(run, m_report.writtenBlocks);
    }
#else
    TakeDataRecords(run, m_report.writtenBlocks);
#endif
    if (run.records == 0) {
        return false;
    }
    m_report.tokens += run.records;
    m_report.stopOffset = OffsetOf(run.last);
    m_report.recordsByType[0] += run.records;
    NoteData(run.lowest, run.highest, run.bytes);
    m_pos = const_cast<char*>(run.pos);
    return true;
}

// The common case, a token at m_pos that is as long as its byte count says, judged in one pass.
// Returns false (nothing done) when the token is anything else, for the general path to take.
bool Scanner::TryRecord() {
    const int count = static_cast<int8_t>(Pair(m_pos + 1)); // within the padding at worst
    if (count < 0) {
        return false;
    }
    const size_t length = 2 * static_cast<size_t>(count) + 11;
    char* const stop = m_pos + length;
    if (stop > m_end || (stop == m_end && !m_eof) ||
        (stop < m_end && ClassOf(*stop) == TOKEN_CHAR)) {
        return false;
    }
    uint8_t low = 0;
    if (!token_scan::MeasureRecord(m_pos, length, low)) {
        return false;
    }
    ++m_report.tokens;
    m_report.stopOffset = OffsetOf(m_pos);
    if (!HandleMeasuredToken(m_pos, length, low)) {
        NoteStopLine(m_pos);
        m_pos = m_end; // reading has stopped: Run returns, and a sink still gets the rest
        m_stopped = true;
        return true;
    }
    m_pos = stop;
    if (stop < m_end && *stop == '\0') {
        SkipRestOfToken();
    }
    return true;
}

bool Scanner::HandleToken(const char* token, size_t length) {
    // The same test as RecordChecksumOk, with the pairs summed in place, vectors at a time.
    return HandleMeasuredToken(
        token, length, token_scan::PairSumLowByte(token + 1, (static_cast<long>(length) - 3) / 2));
}

bool Scanner::HandleMeasuredToken(const char* token, size_t length, uint8_t low) {
    if (length < 2 ||
        16u * Nibble(token[length - 2]) + Nibble(token[length - 1]) != (256u - low) % 256u) {
        ++m_report.checksumErrors;
        std::fprintf(m_out, "\n%X", unsigned{low});
        PrintChecksumError(token, length, m_out);
    }
    if (length == sizeof END_OF_FILE_RECORD - 1 &&
        std::memcmp(token, END_OF_FILE_RECORD, length) == 0) {
        ++m_report.recordsByType[1];
        Stop(PackageLoadResult::Whole, PackageDamage::None);
        return false;
    }
    return HandleRecord(token, length);
}

bool Scanner::HandleRecord(const char* token, size_t length) {
    if (length == 0 || token[0] != ':') {
        Stop(PackageLoadResult::Damaged, PackageDamage::MissingStartMark);
        return false;
    }
    if (length < 3) {
        Stop(PackageLoadResult::Damaged, PackageDamage::FieldPastEnd);
        return false;
    }
    const int count = static_cast<int8_t>(Pair(token + 1));
    if (2 * count + 11 != static_cast<long>(length)) {
        Stop(PackageLoadResult::Damaged, PackageDamage::LengthMismatch);
        return false;
    }
    if (length < 9) {
        Stop(PackageLoadResult::Damaged, PackageDamage::FieldPastEnd);
        return false;
    }
    const uint8_t type = Pair(token + 7);
    if (type < m_report.recordsByType.size()) {
        ++m_report.recordsByType[type];
    }
    switch (type) {
    case 0x00: {
        if (count <= 0) {
            return true;
        }
        const uint64_t address = 65536u * m_extendedAddress + Quad(token + 3);
        if (address + static_cast<unsigned>(count) > DEVICE_BYTES) {
            Stop(PackageLoadResult::Damaged, PackageDamage::DataPastImage);
            return false;
        }
        for (uint64_t block = address / FLASH_BLOCK_SIZE;
             block <= (address + static_cast<unsigned>(count) - 1) / FLASH_BLOCK_SIZE; ++block) {
            EraseOnFirstWrite(m_report.writtenBlocks, block);
        }
        token_scan::CopyChars(g_flashImage + 2 * address, token + 9,
                              2 * static_cast<size_t>(count));
        NoteData(address, address + static_cast<unsigned>(count) - 1, static_cast<unsigned>(count));
        if (m_foldedExtendedAddress != 0) {
            NoteFoldedData(address, static_cast<unsigned>(count));
        }
        return true;
    }
    case 0x01:
    case 0x03:
    case 0x05:
        return true;
    case 0x02:
        if (length < 13) {
            Stop(PackageLoadResult::Damaged, PackageDamage::FieldPastEnd);
            return false;
        }
        if (Quad(token + 9) != 0) {
            Stop(PackageLoadResult::Damaged, PackageDamage::SegmentAddress);
            return false;
        }
        return true;
    case 0x04:
        if (Quad(token + 3) != 0) {
            Stop(PackageLoadResult::Damaged, PackageDamage::ExtendedAddressField);
            return false;
        }
        if (length < 13) {
            Stop(PackageLoadResult::Damaged, PackageDamage::FieldPastEnd);
            return false;
        }
        m_extendedAddress = Pair(token + 11);
        // Only the low byte places data: a package built for 0x08000000 lands at 0.
        m_foldedExtendedAddress = Quad(token + 9) > 0xFF ? Quad(token + 9) : 0;
        return true;
    default:
        Stop(PackageLoadResult::Damaged, PackageDamage::UnknownRecordType);
        return false;
    }
}

void Scanner::NoteFoldedData(uint64_t address, uint64_t count) {
    const uint64_t offset = address - 65536u * m_extendedAddress;
    const uint64_t intended = 65536u * uint64_t{m_foldedExtendedAddress} + offset;
    std::vector<FoldedData>& folded = m_report.folded;
    if (!folded.empty() && folded.back().intendedLast + 1 == intended &&
        uint64_t{folded.back().landsLast} + 1 == address) {
        folded.back().intendedLast = intended + count - 1;
        folded.back().landsLast = static_cast<uint32_t>(address + count - 1);
        return;
    }
    if (folded.size() == FOLDED_DATA_ENTRIES) {
        ++m_report.foldedMore;
        return;
    }
    folded.push_back({m_foldedExtendedAddress, intended, intended + count - 1,
                      static_cast<uint32_t>(address), static_cast<uint32_t>(address + count - 1)});
}

// A token longer than the carry area: too long for any record (at most 127 data bytes), so it
// ends the load as Damaged; it is streamed for its checksum, and on a mismatch its data
// characters are printed after all: read a second time from a file that can be read at any
// offset, or, from a pipe, kept in an unnamed temporary file while streaming, so that memory
// stays fixed whatever its length.
void Scanner::HandleLongToken() {
    ++m_report.tokens;
    const uint64_t start = OffsetOf(m_pos);
    m_report.stopOffset = start;
    m_report.result = PackageLoadResult::Damaged; // whatever the token holds
    NoteStopLine(m_pos);
    char head[9];
    std::memcpy(head, m_pos, sizeof head); // more than SCANNER_CARRY_SIZE characters are at hand
    std::FILE* kept = nullptr;
    const bool seekable = IsSeekablePackageFile(m_fd);
    if (!seekable) {
        kept = std::tmpfile();
        if (kept == nullptr) {
            m_report.error = errno;
        }
    }
    uint64_t length = 0;
    uint32_t sum = 0;      // every completed pair but the latest
    uint32_t lastPair = 0; // the latest completed pair
    uint32_t high = 0;
    char tail[2] = {0, 0};
    bool ended = false;
    while (!ended) {
        const char* const segment = m_pos;
        const uint64_t segmentStart = length; // the token position of *segment
        for (; m_pos < m_end; ++m_pos) {
            const char ch = *m_pos;
            if (ClassOf(ch) != TOKEN_CHAR) {
                ended = true;
                break;
            }
            if (length % 2 == 1) {
                high = Nibble(ch);
            } else if (length > 0) {
                sum += lastPair;
                lastPair = 16 * high + Nibble(ch);
            }
            tail[0] = tail[1];
            tail[1] = ch;
            ++length;
        }
        if (kept != nullptr) {
            const uint64_t skip = segmentStart < 9 ? 9 - segmentStart : 0; // the head is kept
            if (segment + skip < m_pos) {
                std::fwrite(segment + skip, 1, static_cast<size_t>(m_pos - segment - skip), kept);
            }
        }
        if (!ended) {
            if (m_eof) {
                break;
            }
            Refill(0);
        }
    }
    const uint8_t low = static_cast<uint8_t>(sum);
    const unsigned stored = 16u * Nibble(tail[0]) + Nibble(tail[1]);
    if (stored != (256u - low) % 256u) {
        ++m_report.checksumErrors;
        std::fprintf(m_out, "\n%X\nChecksum error! :%c %c%c %c%c%c%c %c%c ", unsigned{low}, head[0],
                     head[1], head[2], head[3], head[4], head[5], head[6], head[7], head[8]);
        PrintLongTokenData(start, length - 11, seekable, kept);
        std::fprintf(m_out, " %c%c\n", tail[0], tail[1]);
    }
    if (kept != nullptr) {
        std::fclose(kept);
    }
    Stop(PackageLoadResult::Damaged,
         head[0] == ':' ? PackageDamage::LengthMismatch : PackageDamage::MissingStartMark);
}

// Prints the long token's data characters through the block buffer, whose bytes the sink has
// done with first: from `kept` when the token came from a pipe, else from the file again.
void Scanner::PrintLongTokenData(uint64_t start, uint64_t dataLength, bool seekable,
                                 std::FILE* kept) {
    if (m_sink != nullptr) {
        m_sink->Release(0);
    }
    if (kept != nullptr) {
        std::fflush(kept);
        std::rewind(kept);
    } else if (!seekable) {
        return; // a pipe whose characters could not be kept (m_report.error says why)
    }
    uint64_t offset = start + 9;
    uint64_t left = dataLength;
    while (left > 0) {
        const size_t want = left < m_chunkSize ? static_cast<size_t>(left) : m_chunkSize;
        std::ptrdiff_t got = 0;
        if (kept != nullptr) {
            got = static_cast<std::ptrdiff_t>(std::fread(m_base, 1, want, kept));
            if (got == 0 && std::ferror(kept)) {
                got = -1;
            }
        } else {
            got = ReadPackageFileAt(m_fd, offset, m_base, want);
        }
        if (got <= 0) {
            m_report.error = got < 0 ? errno : EIO;
            break;
        }
        std::fwrite(m_base, 1, static_cast<size_t>(got), m_out);
        offset += static_cast<uint64_t>(got);
        left -= static_cast<uint64_t>(got);
    }
    // The block buffer no longer holds what the scanner read: nothing after this reads it.
    m_pos = m_end = m_base;
}

void Scanner::Drain() {
    while (!m_eof) {
        m_pos = m_end;
        Refill(0);
    }
    if (m_sink != nullptr) {
        m_sink->Release(0);
    }
}

bool Scanner::ReleaseSink() {
    m_sink->Release(0);
    return m_eof;
}

} // namespace

void ScanPackage(int fd, std::FILE* diagnostics, PackageLoadReport& report, char* buffer,
                 size_t chunkSize, ScannerVectors vectors, PackageBytesSink* sink, size_t slots,
                 PackageSinkReach reach) {
    report.writtenBlocks.reset(); // a block is erased when its first data arrives
    Scanner scanner(fd, diagnostics, report, buffer, chunkSize, vectors, sink,
                    slots == 0 ? 1 : slots);
    scanner.Run();
    EraseUnwrittenBlocks(report.writtenBlocks);
    if (sink == nullptr) {
        return;
    }
    if (reach == PackageSinkReach::WholeSeekableFile && scanner.Stream()) {
        report.readToEnd = scanner.ReleaseSink() && report.error == 0;
        return;
    }
    // A read that fails behind the record that ended reading leaves the outcome as it is; only
    // the digest of the whole file is then unknown.
    const int scanError = report.error;
    report.error = 0;
    scanner.Drain();
    report.readToEnd = scanError == 0 && report.error == 0;
    if (scanError != 0) {
        report.error = scanError;
    }
}
