#include "fileio/TextColumns.h"

#include <gtest/gtest.h>

namespace {

struct ClipCase {
    const char* name;
    std::string text;
    size_t width;   // columns the text takes
    size_t columns; // clipped to
    std::string clipped;
};

// Named in test lists by its name, not its bytes.
void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.name;
}

class TextColumnsTest : public testing::TestWithParam<ClipCase> {};

TEST_P(TextColumnsTest, CountsAsATerminalDoesAndNeverCutsACharacter) {
    const ClipCase& c = GetParam();
    EXPECT_EQ(fileio::DisplayWidth(c.text), c.width);
    const std::string clipped = fileio::ClippedToColumns(c.text, c.columns);
    EXPECT_EQ(clipped, c.clipped);
    EXPECT_LE(fileio::DisplayWidth(clipped), c.columns);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, TextColumnsTest,
    testing::Values(
        ClipCase{"AsciiFits", "emulator:a.bin", 14, 20, "emulator:a.bin"},
        ClipCase{"AsciiCut", "emulator:a.bin", 14, 8, "emulator"}, ClipCase{"Empty", "", 0, 5, ""},
        ClipCase{"NoColumns", "abc", 3, 0, ""},
        // 升级包: three wide characters, six columns.
        ClipCase{"CjkAtTheCutLeavesNoHalf", "a升级包", 7, 4, "a升"},
        ClipCase{"CjkCutBetween", "a升级包", 7, 5, "a升级"},
        ClipCase{"FullwidthAndHangul", "\xef\xbc\xa1\xea\xb0\x80", 4, 3, "\xef\xbc\xa1"},
        ClipCase{"EmojiWide", "\xf0\x9f\x94\xa7x", 3, 2, "\xf0\x9f\x94\xa7"},
        // e and a combining acute: one column, and the mark stays with its letter at the cut.
        ClipCase{"CombiningMarkKept", "xe\xcc\x81y", 3, 2, "xe\xcc\x81"},
        ClipCase{"TwoByteNarrow", "\xc3\xa9t\xc3\xa9", 3, 2, "\xc3\xa9t"},
        // Bytes that are no UTF-8 count one each and are cut one at a time.
        ClipCase{"InvalidBytes", "\xff\xfe\xe5\x8d", 4, 3, "\xff\xfe\xe5"}),
    [](const testing::TestParamInfo<ClipCase>& param) { return param.param.name; });

TEST(PaddedToColumns, PadsByColumnsNotBytes) {
    EXPECT_EQ(fileio::PaddedToColumns("升级", 6), "升级  ");
    EXPECT_EQ(fileio::PaddedToColumns("abcdef", 3), "abcdef");
}

} // namespace
