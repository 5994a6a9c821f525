#include "PackageScanner.h"

#include "DataRecordRun.h"
#include "FileLayer.h"
#include "FlashImage.h"
#include "HexTables.h"
#include "PackageReader.h"
#include "RecordWindow.h"
#include "RecordWindowAvx2.h"
#include "TokenScan.h"

#include <cerrno>
#include <cstring>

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
            ScannerVectors vectors)
        : fd_(fd), out_(out), report_(report), base_(buffer + SCANNER_CARRY_SIZE), pos_(base_),
          end_(base_), chunkSize_(chunkSize), widest_(vectors == ScannerVectors::Widest) {}

    void Run();

private:
    // Moves the `keep` bytes at pos_ in front of the block and reads the next block behind them.
    void Refill(size_t keep);
    uint64_t OffsetOf(const char* at) const {
        return chunkOffset_ + static_cast<uint64_t>(at - base_);
    }
    bool TryDataRecords();
    bool TryRecord();
    bool HandleToken(const char* token, size_t length); // false: reading stops
    bool HandleMeasuredToken(const char* token, size_t length, uint8_t low);
    bool HandleRecord(const char* token, size_t length);
    void HandleLongToken();
    void SkipRestOfToken();
    void Stop(PackageLoadResult result, PackageDamage damage) {
        report_.result = result;
        report_.damage = damage;
    }

    const int fd_;
    std::FILE* const out_;
    PackageLoadReport& report_;
    char* const base_;
    char* pos_;
    char* end_;
    const size_t chunkSize_;
    const bool widest_;
    uint64_t chunkOffset_ = 0; // file offset of base_
    uint64_t nextOffset_ = 0;  // file offset of the next read
    bool eof_ = false;
    bool stopped_ = false; // a token ended reading with an outcome
    uint8_t extendedAddress_ = 0;
};

void Scanner::Refill(size_t keep) {
    std::memmove(base_ - keep, pos_, keep);
    pos_ = base_ - keep;
    size_t filled = 0;
    while (filled < chunkSize_) {
        const std::ptrdiff_t got = ReadPackageFile(fd_, base_ + filled, chunkSize_ - filled);
        if (got > 0) {
            filled += static_cast<size_t>(got);
            continue;
        }
        if (got < 0) {
            report_.error = errno; // a read error counts as the end of the file
        }
        eof_ = true;
        break;
    }
    chunkOffset_ = nextOffset_;
    nextOffset_ += filled;
    end_ = base_ + filled;
    std::memset(end_, ' ', SCANNER_PADDING); // the sentinel that ends every search in the block
}

void Scanner::Run() {
    for (;;) {
        while (pos_ < end_ && ClassOf(*pos_) == WHITE_SPACE) {
            ++pos_;
        }
        if (pos_ == end_) {
            if (stopped_) {
                return;
            }
            if (eof_) {
                Stop(PackageLoadResult::Damaged, PackageDamage::MissingEndRecord);
                return;
            }
            Refill(0);
            continue;
        }
        if (*pos_ == ':' && (TryDataRecords() || TryRecord())) {
            continue;
        }
        char* stop = const_cast<char*>(token_scan::FindDelimiter(pos_));
        if (stop == end_ && !eof_) {
            const size_t partial = static_cast<size_t>(end_ - pos_);
            if (partial > SCANNER_CARRY_SIZE) {
                HandleLongToken();
                return;
            }
            Refill(partial);
            continue;
        }
        ++report_.tokens;
        report_.stopOffset = OffsetOf(pos_);
        if (!HandleToken(pos_, static_cast<size_t>(stop - pos_))) {
            return;
        }
        pos_ = stop;
        if (stop < end_ && *stop == '\0') {
            SkipRestOfToken();
        }
    }
}

void Scanner::SkipRestOfToken() {
    for (;;) {
        while (pos_ < end_ && ClassOf(*pos_) != WHITE_SPACE) {
            ++pos_;
        }
        if (pos_ < end_ || eof_) {
            return;
        }
        Refill(0);
    }
}

// Takes the run of short data records at pos_ (see DataRecordRun.h); false when there is none.
bool Scanner::TryDataRecords() {
    data_record_run::Run run{pos_, end_, extendedAddress_};
#if defined(KEELFLASH_RECORD_WINDOW_AVX2)
    if (widest_ && HAVE_AVX2) {
        TakeDataRecordsAvx2(run, report_.writtenBlocks);
    } else {
        TakeDataRecords(run, report_.writtenBlocks);
    }
#else
    TakeDataRecords(run, report_.writtenBlocks);
#endif
    if (run.records == 0) {
        return false;
    }
    report_.tokens += run.records;
    report_.stopOffset = OffsetOf(run.last);
    pos_ = const_cast<char*>(run.pos);
    return true;
}

// The common case, a token at pos_ that is as long as its byte count says, judged in one pass.
// Returns false (nothing done) when the token is anything else, for the general path to take.
bool Scanner::TryRecord() {
    const int count = static_cast<int8_t>(Pair(pos_ + 1)); // within the padding at worst
    if (count < 0) {
        return false;
    }
    const size_t length = 2 * static_cast<size_t>(count) + 11;
    char* const stop = pos_ + length;
    if (stop > end_ || (stop == end_ && !eof_) || (stop < end_ && ClassOf(*stop) == TOKEN_CHAR)) {
        return false;
    }
    uint8_t low = 0;
    if (!token_scan::MeasureRecord(pos_, length, low)) {
        return false;
    }
    ++report_.tokens;
    report_.stopOffset = OffsetOf(pos_);
    if (!HandleMeasuredToken(pos_, length, low)) {
        pos_ = end_; // reading has stopped; Run ends through its end-of-file path
        eof_ = true;
        stopped_ = true;
        return true;
    }
    pos_ = stop;
    if (stop < end_ && *stop == '\0') {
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
        ++report_.checksumErrors;
        std::fprintf(out_, "\n%X", unsigned{low});
        PrintChecksumError(token, length, out_);
    }
    if (length == sizeof END_OF_FILE_RECORD - 1 &&
        std::memcmp(token, END_OF_FILE_RECORD, length) == 0) {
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
    switch (Pair(token + 7)) {
    case 0x00: {
        if (count <= 0) {
            return true;
        }
        const uint64_t address = 65536u * extendedAddress_ + Quad(token + 3);
        if (address + static_cast<unsigned>(count) > DEVICE_BYTES) {
            Stop(PackageLoadResult::Damaged, PackageDamage::DataPastImage);
            return false;
        }
        for (uint64_t block = address / FLASH_BLOCK_SIZE;
             block <= (address + static_cast<unsigned>(count) - 1) / FLASH_BLOCK_SIZE; ++block) {
            report_.writtenBlocks.set(block);
        }
        token_scan::CopyChars(g_flashImage + 2 * address, token + 9,
                              2 * static_cast<size_t>(count));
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
        extendedAddress_ = Pair(token + 11);
        return true;
    default:
        Stop(PackageLoadResult::Damaged, PackageDamage::UnknownRecordType);
        return false;
    }
}

// A token longer than the carry area: too long for any record (at most 127 data bytes), so it
// ends the load as Damaged; it is streamed for its checksum and, on a mismatch, read a second
// time from the file for the diagnostic, so memory stays fixed whatever its length.
void Scanner::HandleLongToken() {
    ++report_.tokens;
    const uint64_t start = OffsetOf(pos_);
    report_.stopOffset = start;
    char head[9];
    std::memcpy(head, pos_, sizeof head); // more than SCANNER_CARRY_SIZE characters are at hand
    uint64_t length = 0;
    uint32_t sum = 0;      // every completed pair but the latest
    uint32_t lastPair = 0; // the latest completed pair
    uint32_t high = 0;
    char tail[2] = {0, 0};
    bool ended = false;
    while (!ended) {
        for (; pos_ < end_; ++pos_) {
            const char ch = *pos_;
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
        if (!ended) {
            if (eof_) {
                break;
            }
            Refill(0);
        }
    }
    const uint8_t low = static_cast<uint8_t>(sum);
    const unsigned stored = 16u * Nibble(tail[0]) + Nibble(tail[1]);
    if (stored != (256u - low) % 256u) {
        ++report_.checksumErrors;
        std::fprintf(out_, "\n%X\nChecksum error! :%c %c%c %c%c%c%c %c%c ", unsigned{low}, head[0],
                     head[1], head[2], head[3], head[4], head[5], head[6], head[7], head[8]);
        // The data characters again, from the file, through the no longer needed block buffer.
        uint64_t offset = start + 9;
        uint64_t left = length - 11;
        while (left > 0) {
            const size_t want = left < chunkSize_ ? static_cast<size_t>(left) : chunkSize_;
            const std::ptrdiff_t got = ReadPackageFileAt(fd_, offset, base_, want);
            if (got <= 0) {
                report_.error = got < 0 ? errno : EIO;
                break;
            }
            std::fwrite(base_, 1, static_cast<size_t>(got), out_);
            offset += static_cast<uint64_t>(got);
            left -= static_cast<uint64_t>(got);
        }
        std::fprintf(out_, " %c%c\n", tail[0], tail[1]);
    }
    Stop(PackageLoadResult::Damaged,
         head[0] == ':' ? PackageDamage::LengthMismatch : PackageDamage::MissingStartMark);
}

} // namespace

void ScanPackage(int fd, std::FILE* diagnostics, PackageLoadReport& report, char* buffer,
                 size_t chunkSize, ScannerVectors vectors) {
    Scanner(fd, diagnostics, report, buffer, chunkSize, vectors).Run();
}
