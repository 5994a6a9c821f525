// How ReadReport splits an input report into its ID and counted payload:
//   byte 0 report ID, byte 1 count, payload from byte 2.
// Reports with ID 1 follow the device's special forms: a payload starting 0x10 is a 6-byte
// record (any other count makes it no record at all), one starting 0x7E is always 10 bytes.
// Whatever the count byte or fixed length says, the payload never reaches past the bytes read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

struct CountedReport {
    uint8_t reportId = 0;
    size_t payloadLength = 0; // the payload starts at byte 2
};

constexpr size_t COUNTED_PAYLOAD_OFFSET = 2;

// bytesRead must be at least 1 (there is a report ID). nullopt: the report is no record (None).
std::optional<CountedReport> SplitCountedReport(const uint8_t* report, size_t bytesRead);
