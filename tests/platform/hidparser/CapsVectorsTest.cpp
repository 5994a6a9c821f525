// Every capability record that Windows reported must come out exactly, all 15 fields, from the
// descriptor as read from the device and from the descriptor rebuilt from the parsed data.
#include <gtest/gtest.h>

#include "CapsFields.h"
#include "CapsVectors.h"

namespace {

class CapsVectorTest : public testing::TestWithParam<CapsVectorCase> {};

TEST_P(CapsVectorTest, AllFifteenFieldsMatch) {
    const auto& vector = GetParam();
    ASSERT_TRUE(vector.loadError.empty()) << vector.loadError;

    std::vector<HIDP_CAPS> records;
    std::string error;
    ASSERT_TRUE(
        ComputeHidpCaps(vector.descriptor.data(), vector.descriptor.size(), records, &error))
        << error;
    if (vector.tlcCountInDescriptor != 0) {
        EXPECT_EQ(records.size(), vector.tlcCountInDescriptor);
    }
    ASSERT_LT(vector.tlcIndex, records.size());
    EXPECT_EQ(DiffCaps(records[vector.tlcIndex], vector.expected), "");
}

std::string CaseName(const testing::TestParamInfo<CapsVectorCase>& info) {
    return info.param.id;
}

INSTANTIATE_TEST_SUITE_P(DeviceRecords, CapsVectorTest,
                         testing::ValuesIn(LoadCapsVectors("windows-caps.json", "device")),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(SyntheticRecords, CapsVectorTest,
                         testing::ValuesIn(LoadCapsVectors("windows-caps-synthetic.json",
                                                           "synthetic")),
                         CaseName);

} // namespace
