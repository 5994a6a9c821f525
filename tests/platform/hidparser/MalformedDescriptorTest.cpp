// Malformed descriptors are refused with a message that names the fault and where it is; no
// byte sequence makes the parser read outside the buffer it was given.
#include <gtest/gtest.h>

#include <memory>

#include "CapsVectors.h"
#include "DescriptorBuilder.h"
#include "hidparser/HidpCaps.h"

namespace {

using D = DescriptorBuilder;

// Runs ComputeHidpCaps over damaged input in two ways. The first builds each descriptor by hand
// around a chosen fault, and the parameterised test demands failure, an empty record list and a
// message containing the expected text. The second takes the descriptors of the caps vector files
// and cuts or inverts them byte by byte; there either outcome is accepted, but a failure must come
// with a message. That second pass goes through ComputeFromExactCopy, so that the buffer ends
// where the descriptor ends.
struct MalformedCase {
    const char* name;
    std::vector<uint8_t> descriptor;
    // Searched for inside the message, not compared with the whole of it. A case pins the fault's
    // position only where its text spells out the byte.
    const char* expectedError;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name; without it a
// failure would show the struct as raw bytes.
void PrintTo(const MalformedCase& malformed, std::ostream* out) {
    *out << malformed.name;
}

// Leaves the collection open, so that a case can put its fault inside it and decide whether to
// close it. The three items take two bytes each, which is why an item appended next starts at byte
// 6, the offset the truncation cases expect.
D Application() {
    return std::move(D().UsagePage(0x01).Usage(0x02).Collection(D::APPLICATION));
}

// Calls the given builder method on one open application collection. The caller still has to close
// that collection, or the descriptor would carry a second fault.
D Repeated(int times, D& (D::*item)()) {
    D d = Application();
    for (int i = 0; i < times; ++i) {
        (d.*item)();
    }
    return d;
}

// Opens and closes the same number of collections, so that depth is the only thing wrong: 65 is
// one more than the 64 the expected message allows.
D NestedCollections(int depth) {
    D d;
    for (int i = 0; i < depth; ++i) {
        d.Collection(D::LOGICAL);
    }
    for (int i = 0; i < depth; ++i) {
        d.EndCollection();
    }
    return d;
}

// Several descriptors end right at their fault with the collection still open. They pass only if
// the parser reports the first fault it meets and not the unclosed collection at the end.
std::vector<MalformedCase> MalformedCases() {
    constexpr uint32_t VAR = D::VARIABLE;
    // The low two bits of a short item's prefix give its data size: 0x26 promises two bytes and
    // has none, 0x27 promises four and has three. The long item 0xFE announces four data bytes and
    // brings two. At the upper limits, 0xFFFF fields of 0xFFFF bits far exceed 65534 bytes, and
    // usages 0x0000 to 0xFFFF need 65536 data indices, one more than 65535.
    return {
        {"Empty", {}, "byte 0: no top-level collection"},
        {"OnlyGlobalItems", D().UsagePage(1).ReportSize(8).Bytes(), "no top-level collection"},
        {"ShortItemCutAfterPrefix", Application().Raw({0x26}).Bytes(),
         "byte 6: item runs past the end"},
        {"FourByteItemCutShort", Application().Raw({0x27, 0xFF, 0xFF, 0xFF}).Bytes(),
         "byte 6: item runs past the end"},
        {"LongItemHeaderCut", Application().Raw({0xFE, 0x04}).Bytes(), "item runs past the end"},
        {"LongItemDataCut", Application().Raw({0xFE, 0x04, 0x10, 0x00, 0x00}).Bytes(),
         "item runs past the end"},
        {"EndCollectionWithoutCollection", D().EndCollection().Bytes(),
         "byte 0: End Collection without an open collection"},
        {"CollectionNotClosed", Application().Bytes(), "collection not closed"},
        {"InputOutsideCollection", D().Usage(0x30).Inputs(8, 1, VAR).Bytes(),
         "outside any collection"},
        {"ReportIdZero", Application().ReportId(0).EndCollection().Bytes(), "Report ID 0"},
        {"ReportIdWide", Application().ReportId(0x100).EndCollection().Bytes(), "Report ID 256"},
        {"UsagePageWide", Application().UsagePage(0x10000).EndCollection().Bytes(),
         "Usage Page wider than 16 bits"},
        {"PopWithoutPush", Application().Pop().EndCollection().Bytes(),
         "Pop without a matching Push"},
        {"PushTooDeep", Repeated(65, &D::Push).EndCollection().Bytes(), "Push deeper than 64"},
        {"CollectionsTooDeep", NestedCollections(65).Bytes(), "nested deeper than 64"},
        {"UsageMinimumAlone",
         Application().UsageMinimum(1).Inputs(1, 1, VAR).EndCollection().Bytes(),
         "Usage Minimum without Usage Maximum"},
        {"UsageMaximumAlone",
         Application().UsageMaximum(1).Inputs(1, 1, VAR).EndCollection().Bytes(),
         "Usage Maximum without Usage Minimum"},
        {"UsageMinimumTwice", Application().UsageMinimum(1).UsageMinimum(2).Bytes(),
         "second Usage Minimum"},
        {"UsageRangeReversed", Application().UsageRange(5, 1).Bytes(),
         "Usage Minimum above Usage Maximum"},
        {"UsageRangeAcrossPages",
         Application().UsageMinimum(0x00090001).UsageMaximum(0x000A0002).Bytes(),
         "usage range spans two usage pages"},
        {"RangeInsideDelimiter", Application().OpenDelimiter().UsageRange(1, 2).Bytes(),
         "usage range inside a delimiter set"},
        {"DelimiterOpenedTwice", Application().OpenDelimiter().OpenDelimiter().Bytes(),
         "delimiter set opened inside another"},
        {"DelimiterClosedUnopened", Application().CloseDelimiter().Bytes(),
         "delimiter close without an open set"},
        {"DelimiterOpenAtMainItem",
         Application().OpenDelimiter().Usage(1).Inputs(1, 1, VAR).Bytes(),
         "main item inside an open delimiter set"},
        {"DelimiterOpenAtEnd", Application().EndCollection().OpenDelimiter().Bytes(),
         "delimiter set not closed"},
        {"DelimiterValueUndefined", Application().Raw({0xA9, 0x02}).Bytes(), "Delimiter value 2"},
        {"AliasesOnArray",
         Application()
             .OpenDelimiter()
             .Usage(1)
             .Usage(2)
             .CloseDelimiter()
             .Inputs(8, 1, D::ARRAY)
             .Bytes(),
         "aliased usages on an array item"},
        {"ReportTooLong", Application().Usage(0x30).Inputs(0xFFFF, 0xFFFF, VAR).Bytes(),
         "report longer than 65534 bytes"},
        {"TooManyDataIndices",
         Application()
             .UsageMinimum(0x00070000)
             .UsageMaximum(0x0007FFFF)
             .Inputs(8, 1, D::ARRAY)
             .EndCollection()
             .Bytes(),
         "more than 65535 capabilities or data indices"},
    };
}

class MalformedDescriptorTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(MalformedDescriptorTest, IsRefusedWithAClearError) {
    const auto& malformed = GetParam();
    std::vector<HIDP_CAPS> records(3); // stale records must not survive a failure
    std::string error;
    // The same input is parsed twice: here with a place for the message, further down with a null
    // pointer, which must lead to the same refusal without being written through.
    EXPECT_FALSE(
        ComputeHidpCaps(malformed.descriptor.data(), malformed.descriptor.size(), records, &error));
    EXPECT_TRUE(records.empty());
    EXPECT_NE(error.find(malformed.expectedError), std::string::npos) << error;
    EXPECT_FALSE(ComputeHidpCaps(malformed.descriptor.data(), malformed.descriptor.size(), records,
                                 nullptr));
}

// GoogleTest makes this part of the test's name, so the case names must be unique and hold only
// letters, digits and underscores.
std::string MalformedName(const testing::TestParamInfo<MalformedCase>& malformed) {
    return malformed.param.name;
}

INSTANTIATE_TEST_SUITE_P(Descriptors, MalformedDescriptorTest, testing::ValuesIn(MalformedCases()),
                         MalformedName);

// Exactly-sized heap copies let AddressSanitizer catch a read one byte past the end.
bool ComputeFromExactCopy(const uint8_t* bytes, size_t length, std::string& error) {
    // For length 0 this still gives a non-null pointer, with no byte behind it that may be read.
    // The cut at 0 therefore tests an empty descriptor and not a null buffer.
    auto copy = std::make_unique<uint8_t[]>(length);
    std::copy(bytes, bytes + length, copy.get());
    std::vector<HIDP_CAPS> records;
    return ComputeHidpCaps(copy.get(), length, records, &error);
}

// Success is not an error here, since a shortened or altered descriptor can still be well formed.
TEST(DamagedDescriptors, EveryCutAndEveryFlippedByteEndsCleanly) {
    auto vectors = LoadCapsVectors("windows-caps-synthetic.json", "synthetic");
    auto devices = LoadCapsVectors("windows-caps.json", "device");
    vectors.insert(vectors.end(), devices.begin(), devices.end());
    for (const auto& vector : vectors) {
        // A vector that could not be loaded ends the test at once; its descriptor would otherwise
        // be damaged and parsed as if it were real.
        ASSERT_TRUE(vector.loadError.empty()) << vector.loadError;
        const auto& bytes = vector.descriptor;
        // The cut is the number of bytes kept: a descriptor of 10 bytes is tried with 0 to 9 of
        // them, never whole.
        for (size_t cut = 0; cut < bytes.size(); ++cut) {
            std::string error;
            if (!ComputeFromExactCopy(bytes.data(), cut, error)) {
                EXPECT_FALSE(error.empty()) << vector.id << " cut at " << cut;
            }
        }
        std::vector<uint8_t> flipped = bytes;
        for (size_t at = 0; at < flipped.size(); ++at) {
            // Inverts all eight bits, so 0x05 becomes 0xFA. The same XOR after the parse restores
            // the byte, which keeps the damage to one position at a time.
            flipped[at] ^= 0xFF;
            std::string error;
            if (!ComputeFromExactCopy(flipped.data(), flipped.size(), error)) {
                EXPECT_FALSE(error.empty()) << vector.id << " flipped at " << at;
            }
            flipped[at] ^= 0xFF;
        }
    }
}

TEST(DamagedDescriptors, NullBufferWithALengthIsRefused) {
    std::vector<HIDP_CAPS> records;
    std::string error;
    // The length must be other than 0, so that the refusal is about the missing buffer and not
    // about an empty descriptor.
    EXPECT_FALSE(ComputeHidpCaps(nullptr, 4, records, &error));
    EXPECT_NE(error.find("no buffer"), std::string::npos) << error;
}

} // namespace
