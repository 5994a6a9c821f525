// The counting rules that the recorded devices leave open or cover only once, on descriptors
// written for the purpose. Each case states the whole expected record of its one collection.
#include <gtest/gtest.h>

#include "CapsFields.h"
#include "DescriptorBuilder.h"
#include "hidparser/HidpCaps.h"

// Expected records name only their non-zero fields; the rest are zero on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using D = DescriptorBuilder;

struct RuleCase {
    const char* name;
    std::vector<uint8_t> descriptor;
    HIDP_CAPS expected;
};

// A generic-desktop application collection with the given body.
std::vector<uint8_t> InApplication(const D& body) {
    D d;
    d.UsagePage(0x01).Usage(0x02).Collection(D::APPLICATION);
    std::vector<uint8_t> bytes = d.Bytes();
    bytes.insert(bytes.end(), body.Bytes().begin(), body.Bytes().end());
    bytes.push_back(0xC0);
    return bytes;
}

constexpr uint32_t VAR = D::DATA | D::VARIABLE;
constexpr uint32_t CONST_VAR = D::CONSTANT | D::VARIABLE;

std::vector<RuleCase> RuleCases() {
    return {
        {"ConstantWithoutUsageOrWithUsageZeroIsPadding",
         InApplication(D().UsagePage(0x09)
                           .UsageRange(1, 3)
                           .Inputs(1, 3, VAR)
                           .Inputs(5, 1, D::CONSTANT)
                           .Usage(0)
                           .Inputs(8, 1, CONST_VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 3,
          .NumberLinkCollectionNodes = 1,
          .NumberInputButtonCaps = 1,
          .NumberInputDataIndices = 3}},
        {"ConstantVariableWithUsageIsACap",
         InApplication(D().Usage(0x30).Inputs(8, 1, CONST_VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 2,
          .NumberLinkCollectionNodes = 1,
          .NumberInputValueCaps = 1,
          .NumberInputDataIndices = 1}},
        {"ConstantArrayGivesNoCap",
         InApplication(D().UsagePage(0x07).UsageRange(0, 0x65).Inputs(8, 6, D::CONSTANT)),
         {.Usage = 2, .UsagePage = 1, .InputReportByteLength = 7, .NumberLinkCollectionNodes = 1}},
        {"ReportCountZeroGivesNoCapAndNoBits",
         InApplication(D().Usage(0x30).Inputs(8, 0, VAR).Usage(0x31).Inputs(8, 1, VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 2,
          .NumberLinkCollectionNodes = 1,
          .NumberInputValueCaps = 1,
          .NumberInputDataIndices = 1}},
        {"ReportSizeZeroStillGivesAValueCap",
         InApplication(D().Usage(0x30).Inputs(0, 2, VAR).Usage(0x31).Inputs(8, 1, VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 2,
          .NumberLinkCollectionNodes = 1,
          .NumberInputValueCaps = 2,
          .NumberInputDataIndices = 2}},
        {"ArrayRangeIndexesEveryUsageWhateverTheCount",
         InApplication(D().UsagePage(0x07).UsageRange(0, 0x65).Inputs(8, 6, D::ARRAY)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 7,
          .NumberLinkCollectionNodes = 1,
          .NumberInputButtonCaps = 1,
          .NumberInputDataIndices = 102}},
        {"ArrayListGivesOneCapPerUsageOrRange",
         InApplication(
             D().UsagePage(0x07).Usage(0xE0).UsageRange(4, 6).Usage(0x29).Inputs(8, 1, D::ARRAY)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 2,
          .NumberLinkCollectionNodes = 1,
          .NumberInputButtonCaps = 3,
          .NumberInputDataIndices = 5}},
        {"LastUsageCoversTheRemainingFields",
         InApplication(D().Usage(0x30).Inputs(16, 4, VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 9,
          .NumberLinkCollectionNodes = 1,
          .NumberInputValueCaps = 1,
          .NumberInputDataIndices = 1}},
        {"UsagesBeyondTheCountAreDropped",
         InApplication(D().Usage(0x30).Usage(0x31).Usage(0x32).Inputs(8, 2, VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 3,
          .NumberLinkCollectionNodes = 1,
          .NumberInputValueCaps = 2,
          .NumberInputDataIndices = 2}},
        {"VariableRangeLongerThanTheCountIsCut",
         InApplication(D().UsagePage(0x09).UsageRange(1, 16).Inputs(1, 8, VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 2,
          .NumberLinkCollectionNodes = 1,
          .NumberInputButtonCaps = 1,
          .NumberInputDataIndices = 8}},
        {"UsageAfterARangeThatFillsTheCountIsDropped",
         InApplication(D().UsagePage(0x09).UsageRange(1, 4).Usage(9).Inputs(1, 4, VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 2,
          .NumberLinkCollectionNodes = 1,
          .NumberInputButtonCaps = 1,
          .NumberInputDataIndices = 4}},
        {"DataFieldsWithoutUsageAreDescribedUnderUsageZero",
         InApplication(D().Inputs(8, 2, VAR).Inputs(8, 2, D::ARRAY)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 5,
          .NumberLinkCollectionNodes = 1,
          .NumberInputButtonCaps = 1,
          .NumberInputValueCaps = 1,
          .NumberInputDataIndices = 2}},
        {"EveryNestedCollectionIsALinkNode",
         InApplication(D().Usage(0x01)
                           .Collection(D::PHYSICAL)
                           .Collection(D::LOGICAL)
                           .Usage(0x30)
                           .Inputs(8, 1, VAR)
                           .EndCollection()
                           .EndCollection()
                           .Collection(D::LOGICAL)
                           .EndCollection()),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 2,
          .NumberLinkCollectionNodes = 4,
          .NumberInputValueCaps = 1,
          .NumberInputDataIndices = 1}},
        {"PopRestoresTheGlobalState",
         InApplication(D().ReportSize(8)
                           .Push()
                           .UsagePage(0x09)
                           .UsageRange(1, 3)
                           .ReportSize(1)
                           .ReportCount(3)
                           .Input(VAR)
                           .Pop()
                           .Usage(0x30)
                           .ReportCount(1)
                           .Input(VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 3,
          .NumberLinkCollectionNodes = 1,
          .NumberInputButtonCaps = 1,
          .NumberInputValueCaps = 1,
          .NumberInputDataIndices = 4}},
        {"LengthsAreTheLongestReportOfEachTypePlusTheIdByte",
         InApplication(D().ReportId(1)
                           .Usage(0x30)
                           .Inputs(8, 1, VAR)
                           .ReportId(2)
                           .Usage(0x31)
                           .Inputs(8, 3, VAR)
                           .ReportId(3)
                           .Usage(0x32)
                           .ReportCount(1)
                           .Output(VAR)
                           .ReportId(1)
                           .Usage(0x33)
                           .Inputs(16, 2, VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 6,
          .OutputReportByteLength = 2,
          .NumberLinkCollectionNodes = 1,
          .NumberInputValueCaps = 3,
          .NumberInputDataIndices = 3,
          .NumberOutputValueCaps = 1,
          .NumberOutputDataIndices = 1}},
        {"ReportTypesAreCountedApart",
         InApplication(D().UsagePage(0x08)
                           .UsageRange(1, 3)
                           .ReportSize(1)
                           .ReportCount(3)
                           .Output(VAR)
                           .ReportCount(5)
                           .Output(D::CONSTANT)
                           .UsagePage(0xFF00)
                           .Usage(0x01)
                           .ReportSize(8)
                           .ReportCount(4)
                           .Feature(VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .OutputReportByteLength = 2,
          .FeatureReportByteLength = 5,
          .NumberLinkCollectionNodes = 1,
          .NumberOutputButtonCaps = 1,
          .NumberOutputDataIndices = 3,
          .NumberFeatureValueCaps = 1,
          .NumberFeatureDataIndices = 1}},
        {"LongItemsAreSkipped",
         InApplication(D().LongItem(0x10, {0xC0, 0xA1, 0x01})
                           .Usage(0x30)
                           .LongItem(0x11, {})
                           .Inputs(8, 1, VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 2,
          .NumberLinkCollectionNodes = 1,
          .NumberInputValueCaps = 1,
          .NumberInputDataIndices = 1}},
        {"AliasesShareAFieldButEachIsACapWithItsOwnIndex",
         InApplication(
             D().OpenDelimiter().Usage(0x30).Usage(0x31).CloseDelimiter().Usage(0x32).Inputs(8, 2,
                                                                                             VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 3,
          .NumberLinkCollectionNodes = 1,
          .NumberInputValueCaps = 3,
          .NumberInputDataIndices = 3}},
        {"AliasSetFillingTheCountDropsLaterUsages",
         InApplication(D().UsagePage(0x09)
                           .OpenDelimiter()
                           .Usage(1)
                           .Usage(2)
                           .Usage(3)
                           .CloseDelimiter()
                           .Usage(4)
                           .Inputs(1, 1, VAR)),
         {.Usage = 2,
          .UsagePage = 1,
          .InputReportByteLength = 2,
          .NumberLinkCollectionNodes = 1,
          .NumberInputButtonCaps = 3,
          .NumberInputDataIndices = 3}},
        {"AliasedCollectionIsOneLinkNodePerAlias",
         InApplication(D().OpenDelimiter()
                           .Usage(0x01)
                           .Usage(0x02)
                           .CloseDelimiter()
                           .Collection(D::LOGICAL)
                           .EndCollection()),
         {.Usage = 2, .UsagePage = 1, .NumberLinkCollectionNodes = 3}},
    };
}

void PrintTo(const RuleCase& rule, std::ostream* out) {
    *out << rule.name;
}

class CountingRuleTest : public testing::TestWithParam<RuleCase> {};

TEST_P(CountingRuleTest, GivesTheExpectedRecord) {
    const auto& rule = GetParam();
    std::vector<HIDP_CAPS> records;
    std::string error;
    ASSERT_TRUE(ComputeHidpCaps(rule.descriptor.data(), rule.descriptor.size(), records, &error))
        << error;
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(DiffCaps(records[0], rule.expected), "");
    for (USHORT word : records[0].Reserved) {
        EXPECT_EQ(word, 0);
    }
}

std::string RuleName(const testing::TestParamInfo<RuleCase>& rule) {
    return rule.param.name;
}

INSTANTIATE_TEST_SUITE_P(Rules, CountingRuleTest, testing::ValuesIn(RuleCases()), RuleName);

HIDP_CAPS OnlyRecord(const std::vector<uint8_t>& descriptor) {
    std::vector<HIDP_CAPS> records;
    std::string error;
    EXPECT_TRUE(ComputeHidpCaps(descriptor.data(), descriptor.size(), records, &error)) << error;
    EXPECT_EQ(records.size(), 1u);
    return records.empty() ? HIDP_CAPS{} : records[0];
}

TEST(TopLevelUsage, ComesFromTheCollectionsFirstUsage) {
    auto plain = OnlyRecord(D().UsagePage(0x0C)
                                .Usage(0x01)
                                .Usage(0x02)
                                .Collection(D::APPLICATION)
                                .EndCollection()
                                .Bytes());
    EXPECT_EQ(plain.UsagePage, 0x0C);
    EXPECT_EQ(plain.Usage, 0x01);

    auto extended = OnlyRecord(D().UsagePage(0x01)
                                   .ExtendedUsage(0xFF00, 0x42)
                                   .Collection(D::APPLICATION)
                                   .EndCollection()
                                   .Bytes());
    EXPECT_EQ(extended.UsagePage, 0xFF00);
    EXPECT_EQ(extended.Usage, 0x42);

    // The preferred usage of a delimited set is the first one listed.
    auto aliased = OnlyRecord(D().UsagePage(0x01)
                                  .OpenDelimiter()
                                  .Usage(0x05)
                                  .Usage(0x04)
                                  .CloseDelimiter()
                                  .Collection(D::APPLICATION)
                                  .EndCollection()
                                  .Bytes());
    EXPECT_EQ(aliased.Usage, 0x05);
    EXPECT_EQ(aliased.NumberLinkCollectionNodes, 2);

    // A usage takes the page in effect where it is declared, not where the collection opens.
    auto laterPage = OnlyRecord(D().UsagePage(0x01)
                                    .Usage(0x06)
                                    .UsagePage(0x0C)
                                    .Collection(D::APPLICATION)
                                    .EndCollection()
                                    .Bytes());
    EXPECT_EQ(laterPage.UsagePage, 0x01);
    EXPECT_EQ(laterPage.Usage, 0x06);

    auto none = OnlyRecord(D().UsagePage(0x0D).Collection(D::APPLICATION).EndCollection().Bytes());
    EXPECT_EQ(none.UsagePage, 0x0D);
    EXPECT_EQ(none.Usage, 0);
}

TEST(TopLevelCollections, EachGetsItsOwnRecordInDescriptorOrder) {
    D d;
    d.UsagePage(0x01)
        .Usage(0x02)
        .Collection(D::APPLICATION)
        .ReportId(1)
        .UsagePage(0x09)
        .UsageRange(1, 5)
        .Inputs(1, 5, VAR)
        .Inputs(3, 1, D::CONSTANT)
        .Usage(0x01)
        .Collection(D::PHYSICAL)
        .EndCollection()
        .EndCollection();
    d.UsagePage(0x0C)
        .Usage(0x01)
        .Collection(D::APPLICATION)
        .ReportId(2)
        .UsageRange(0, 0x3FF)
        .ReportSize(16)
        .ReportCount(2)
        .Input(D::ARRAY)
        .ReportId(3)
        .Usage(0xE9)
        .ReportSize(8)
        .ReportCount(2)
        .Feature(VAR)
        .EndCollection();
    std::vector<HIDP_CAPS> records;
    std::string error;
    ASSERT_TRUE(ComputeHidpCaps(d.Bytes().data(), d.Bytes().size(), records, &error)) << error;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(DiffCaps(records[0], {.Usage = 2,
                                    .UsagePage = 1,
                                    .InputReportByteLength = 2,
                                    .NumberLinkCollectionNodes = 2,
                                    .NumberInputButtonCaps = 1,
                                    .NumberInputDataIndices = 5}),
              "");
    EXPECT_EQ(DiffCaps(records[1], {.Usage = 1,
                                    .UsagePage = 0x0C,
                                    .InputReportByteLength = 5,
                                    .FeatureReportByteLength = 3,
                                    .NumberLinkCollectionNodes = 1,
                                    .NumberInputButtonCaps = 1,
                                    .NumberInputDataIndices = 1024,
                                    .NumberFeatureValueCaps = 1,
                                    .NumberFeatureDataIndices = 1}),
              "");
}

} // namespace
