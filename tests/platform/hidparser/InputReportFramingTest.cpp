// Whether input reads carry a report ID byte, and the length they must ask for, as the kernel
// and Windows' capability record see a descriptor.
#include <gtest/gtest.h>

#include "DescriptorBuilder.h"
#include "hidparser/InputReportFraming.h"

#include <string>

namespace {

using D = DescriptorBuilder;
constexpr uint32_t VAR = D::DATA | D::VARIABLE;

struct FramingCase {
    const char* name;
    D descriptor;
    bool numbered;
    USHORT reportByteLength;
};

// A vendor application collection around body.
D Vendor(const D& body) {
    D d;
    d.UsagePage(0xFF00).Usage(0x01).Collection(D::APPLICATION);
    for (uint8_t byte : body.Bytes()) {
        d.Raw({byte});
    }
    return d.EndCollection();
}

TEST(InputReportFraming, NumberedOnlyWhenAnInputItemStandsUnderAReportId) {
    const FramingCase cases[] = {
        {"NoReportIds", Vendor(D().Usage(2).Inputs(8, 8, VAR).Feature(VAR)), false, 9},
        {"EveryReportNumbered",
         Vendor(D().ReportId(1).Usage(2).Inputs(8, 8, VAR).ReportId(2).Inputs(8, 20, VAR)), true,
         21},
        // The kernel keeps the flag per report type: IDs on features alone leave inputs bare.
        {"OnlyTheFeatureNumbered",
         Vendor(D().Usage(2).Inputs(8, 4, VAR).ReportId(5).ReportCount(2).Feature(VAR)), false, 5},
        {"NoInputReportAtAll",
         Vendor(D().ReportId(5).Usage(2).ReportSize(8).ReportCount(2).Feature(VAR)), false, 0},
        // One node carries every collection: the longest input report of any of them counts.
        {"TwoCollections",
         D(Vendor(D().ReportId(1).Usage(2).Inputs(8, 4, VAR)))
             .UsagePage(0xFF01)
             .Usage(0x01)
             .Collection(D::APPLICATION)
             .ReportId(2)
             .Usage(3)
             .Inputs(8, 40, VAR)
             .EndCollection(),
         true, 41},
    };
    for (const auto& c : cases) {
        InputReportFraming framing;
        std::string error;
        const auto& bytes = c.descriptor.Bytes();
        ASSERT_TRUE(DescribeInputReportFraming(bytes.data(), bytes.size(), framing, &error))
            << c.name << ": " << error;
        EXPECT_EQ(framing.numbered, c.numbered) << c.name;
        EXPECT_EQ(framing.reportByteLength, c.reportByteLength) << c.name;
    }
}

TEST(InputReportFraming, AMalformedDescriptorHasNone) {
    const uint8_t endWithoutCollection[] = {0xC0};
    InputReportFraming framing;
    framing.reportByteLength = 7;
    std::string error;
    EXPECT_FALSE(DescribeInputReportFraming(endWithoutCollection, sizeof endWithoutCollection,
                                            framing, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(framing.reportByteLength, 0);
}

} // namespace
