// What a load found out, beyond its outcome: why it stopped and what it noticed on the way.
#pragma once

#include "package/PackageLoadResult.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <string>
#include <vector>

// Why a load ended as Damaged. The window shows only the outcome; the command line names this.
enum class PackageDamage {
    None,
    MissingEndRecord,     // the file ended (or reading failed) before ":00000001FF"
    MissingStartMark,     // a token that does not begin with ':'
    LengthMismatch,       // the token's length is not 2 * byte count + 11
    FieldPastEnd,         // a field the record type needs lies past the token's end
    ExtendedAddressField, // an extended linear address record whose address field is not "0000"
    SegmentAddress,       // an extended segment address record with a segment other than 0
    UnknownRecordType,    // record type 0x06 or above
    DataPastImage,        // a data record reaching above device address 0xFFFFFF
};

// Data that an extended linear address above 0x00FF placed: only its low byte counts, so the
// data lands on the 16 MiB device at a folded address. One entry per run of data whose intended
// and landing addresses both continue the entry's.
struct FoldedData {
    uint32_t extendedAddress = 0; // the record's bits 31..16 (first of the run)
    uint64_t intendedFirst = 0;   // the address the package meant, 65536 * extended + offset
    uint64_t intendedLast = 0;
    uint32_t landsFirst = 0; // the device addresses that received it
    uint32_t landsLast = 0;
};

// Entries beyond this are counted, not kept: a package cannot make the report grow without end.
constexpr size_t FOLDED_DATA_ENTRIES = 16;

struct PackageLoadReport {
    PackageLoadResult result = PackageLoadResult::OutOfMemory;
    PackageDamage damage = PackageDamage::None;
    uint64_t checksumErrors = 0;     // records whose checksum did not match (they were used anyway)
    uint64_t tokens = 0;             // tokens read, the one that stopped reading included
    uint64_t stopOffset = 0;         // file offset of the token that stopped reading
    std::string path;                // the file that was opened, or the last name tried
    int error = 0;                   // errno of a failed open or read, else 0
    std::bitset<4096> writtenBlocks; // blocks that a data record wrote to (others stay erased)
    uint64_t stopLine = 0;           // 1-based line of the token that stopped reading (Damaged)

    // What the records held, for a technician checking a download.
    std::array<uint64_t, 6> recordsByType{}; // records of types 00 to 05 met
    uint64_t dataBytes = 0;         // bytes data records wrote (an overlap counts each time)
    uint32_t lowestAddress = 0;     // lowest and highest device address written, when dataBytes
    uint32_t highestAddress = 0;    // is not 0
    std::vector<FoldedData> folded; // in the order met
    uint64_t foldedMore = 0;        // data records of folded runs beyond FOLDED_DATA_ENTRIES

    // The file as a whole, for its digest: every byte read and whether reading reached its end.
    uint64_t bytesRead = 0;
    bool readToEnd = false;
};

// A short English phrase for the command line, e.g. "record type 0x06 or above".
const char* PackageDamageText(PackageDamage damage);
