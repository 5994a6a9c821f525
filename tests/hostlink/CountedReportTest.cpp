// ReadReport's split of an input report into ID and counted payload.
#include "hostlink/CountedReport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// When none is true the split must give no report at all, and reportId and payload are then not
// compared.
struct Case {
    const char* name;
    std::vector<uint8_t> read; // exactly the bytes read
    bool none;
    uint8_t reportId;
    std::vector<uint8_t> payload;
};

// Fills the rest of the read with 0xEE, so a payload length taken too far shows up as 0xEE bytes
// in the comparison.
std::vector<uint8_t> Padded(std::vector<uint8_t> head, size_t length) {
    head.resize(length, 0xEE);
    return head;
}

TEST(CountedReport, SplitsAsTheDeviceLaysReportsOut) {
    const Case cases[] = {
        {"ID 2 counted", Padded({2, 3, 0x41, 0x42, 0x43}, 64), false, 2, {0x41, 0x42, 0x43}},
        {"ID 1 six-byte record",
         Padded({1, 6, 0x10, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}, 64),
         false,
         1,
         {0x10, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5}},
        {"ID 1 0x10 with another count", Padded({1, 5, 0x10}, 64), true, 0, {}},
        {"ID 1 0x7E ignores the count",
         Padded({1, 3, 0x7E, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 64),
         false,
         1,
         {0x7E, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"ID 1 count 0", Padded({1, 0, 0x20}, 64), false, 1, {}},
        {"ID 0 count 0", Padded({0, 0}, 64), false, 0, {}},
        {"ID 0x85", Padded({0x85, 1, 9}, 64), false, 0x85, {9}},
        // Never past the bytes read:
        {"count past the bytes read", {2, 200, 1, 2}, false, 2, {1, 2}},
        {"0x7E cut short", {1, 0, 0x7E, 1, 2}, false, 1, {0x7E, 1, 2}},
        {"0x10 record cut short", {1, 6, 0x10, 1}, false, 1, {0x10, 1}},
        {"count byte 0x80 and above", {3, 0x80, 5, 6, 7}, false, 3, {5, 6, 7}},
        {"only the ID", {1}, false, 1, {}},
        {"ID and count only", {1, 6}, false, 1, {}},
    };
    for (const Case& c : cases) {
        std::optional<CountedReport> report = SplitCountedReport(c.read.data(), c.read.size());
        // An ASSERT rather than an EXPECT: a mismatch here ends the test with the remaining cases
        // unrun, and c.name tells which case it was.
        ASSERT_EQ(!report, c.none) << c.name;
        if (!report) {
            continue;
        }
        EXPECT_EQ(report->reportId, c.reportId) << c.name;
        // The result carries only a length, so the payload is cut from the read itself, behind the
        // ID and count bytes. For {2, 200, 1, 2} the count claims 200, but four bytes read less
        // those two leave a payloadLength of 2, giving {1, 2}.
        std::vector<uint8_t> payload(c.read.begin() + COUNTED_PAYLOAD_OFFSET,
                                     c.read.begin() + COUNTED_PAYLOAD_OFFSET +
                                         static_cast<std::ptrdiff_t>(report->payloadLength));
        EXPECT_EQ(payload, c.payload) << c.name;
    }
}

} // namespace
