// What a load found out, beyond its outcome: why it stopped and what it noticed on the way.
#pragma once

#include "PackageLoadResult.h"

#include <bitset>
#include <cstdint>
#include <string>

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

struct PackageLoadReport {
    PackageLoadResult result = PackageLoadResult::OutOfMemory;
    PackageDamage damage = PackageDamage::None;
    uint64_t checksumErrors = 0;     // records whose checksum did not match (they were used anyway)
    uint64_t tokens = 0;             // tokens read, the one that stopped reading included
    uint64_t stopOffset = 0;         // file offset of the token that stopped reading
    std::string path;                // the file that was opened, or the last name tried
    int error = 0;                   // errno of a failed open or read, else 0
    std::bitset<4096> writtenBlocks; // blocks that a data record wrote to (others stay erased)
};

// A short English phrase for the command line, e.g. "record type 0x06 or above".
const char* PackageDamageText(PackageDamage damage);
