#include "fileio/QuotedPath.h"

#include <gtest/gtest.h>

namespace {

struct QuotingCase {
    const char* name;
    std::string path;
    std::string shown;
};

// Named in test lists by its name, not its bytes.
void PrintTo(const QuotingCase& c, std::ostream* os) {
    *os << c.name;
}

class QuotedPathTest : public testing::TestWithParam<QuotingCase> {};

TEST_P(QuotedPathTest, StaysOneLineAndKeepsEveryByteReadable) {
    EXPECT_EQ(fileio::QuotedPath(GetParam().path), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, QuotedPathTest,
    testing::Values(
        QuotingCase{"Plain", "pkg/a.hex", "\"pkg/a.hex\""}, QuotingCase{"Empty", "", "\"\""},
        QuotingCase{"Newline", "a\nb", "\"a\\nb\""},
        QuotingCase{"TabAndReturn", "a\tb\r", "\"a\\tb\\r\""},
        QuotingCase{"EscapeSequence", "\x1b[2Jx", "\"\\x1B[2Jx\""},
        QuotingCase{"Delete", "a\x7f", "\"a\\x7F\""},
        QuotingCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        QuotingCase{"NulInside", std::string("a\0b", 3), "\"a\\x00b\""},
        QuotingCase{"Utf8Unchanged", "Velmo905pro升级包.HEX", "\"Velmo905pro升级包.HEX\""},
        // GBK is no UTF-8: a terminal would show it garbled, or take a byte for a control.
        QuotingCase{"GbkBytesEscaped", "\xc9\xfd\xbc\xb6", "\"\\xC9\\xFD\\xBC\\xB6\""}),
    [](const testing::TestParamInfo<QuotingCase>& param) { return param.param.name; });

// The same bytes in the three forms: quoted (an error line), in place (a table, a progress line)
// and a line made elsewhere (a backslash there already stands for an escape).
struct ShownCase {
    const char* name;
    std::string text;
    std::string quoted, inPlace, line;
};

// Named in test lists by its name, not its bytes.
void PrintTo(const ShownCase& c, std::ostream* os) {
    *os << c.name;
}

class ShownTextTest : public testing::TestWithParam<ShownCase> {};

TEST_P(ShownTextTest, EscapesWhatATerminalWouldTakeForAControl) {
    const ShownCase& c = GetParam();
    EXPECT_EQ(fileio::QuotedPath(c.text), c.quoted);
    EXPECT_EQ(fileio::EscapedText(c.text), c.inPlace);
    EXPECT_EQ(fileio::ShownLine(c.text), c.line);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ShownTextTest,
    testing::Values(
        ShownCase{"Plain", "SN-0042", "\"SN-0042\"", "SN-0042", "SN-0042"},
        ShownCase{"C0Controls", "a\x1b]0;x\x07\n", "\"a\\x1B]0;x\\x07\\n\"", "a\\x1B]0;x\\x07\\n",
                  "a\\x1B]0;x\\x07\\n"},
        // U+009B (CSI) and U+0085 (NEL) in UTF-8: each of their bytes escaped.
        ShownCase{"C1InUtf8",
                  "a\xc2\x9b"
                  "2J\xc2\x85",
                  "\"a\\xC2\\x9B2J\\xC2\\x85\"", "a\\xC2\\x9B2J\\xC2\\x85",
                  "a\\xC2\\x9B2J\\xC2\\x85"},
        ShownCase{"RawCsiByte",
                  "\x9b"
                  "2J",
                  "\"\\x9B2J\"", "\\x9B2J", "\\x9B2J"},
        ShownCase{"FirstAfterC1Kept", "\xc2\xa0\xc2\xbf", "\"\xc2\xa0\xc2\xbf\"",
                  "\xc2\xa0\xc2\xbf", "\xc2\xa0\xc2\xbf"},
        ShownCase{"InvalidBytes", "a\xff\xfe", "\"a\\xFF\\xFE\"", "a\\xFF\\xFE", "a\\xFF\\xFE"},
        // 升 is E5 8D 87: cut short at the end, and before an ASCII byte.
        ShownCase{"TruncatedAtTheEnd", "x\xe5\x8d", "\"x\\xE5\\x8D\"", "x\\xE5\\x8D",
                  "x\\xE5\\x8D"},
        ShownCase{"TruncatedBeforeAscii",
                  "\xe5\x8d"
                  "a\xf0\x9f",
                  "\"\\xE5\\x8Da\\xF0\\x9F\"", "\\xE5\\x8Da\\xF0\\x9F", "\\xE5\\x8Da\\xF0\\x9F"},
        ShownCase{"OverlongSlash", "\xc0\xaf", "\"\\xC0\\xAF\"", "\\xC0\\xAF", "\\xC0\\xAF"},
        ShownCase{"OverlongCsi", "\xe0\x82\x9b", "\"\\xE0\\x82\\x9B\"", "\\xE0\\x82\\x9B",
                  "\\xE0\\x82\\x9B"},
        ShownCase{"Surrogate", "\xed\xa0\x80", "\"\\xED\\xA0\\x80\"", "\\xED\\xA0\\x80",
                  "\\xED\\xA0\\x80"},
        ShownCase{"BeyondUnicode", "\xf4\x90\x80\x80", "\"\\xF4\\x90\\x80\\x80\"",
                  "\\xF4\\x90\\x80\\x80", "\\xF4\\x90\\x80\\x80"},
        ShownCase{"CjkAndEmojiKept", "升级包\xf0\x9f\x94\xa7", "\"升级包\xf0\x9f\x94\xa7\"",
                  "升级包\xf0\x9f\x94\xa7", "升级包\xf0\x9f\x94\xa7"},
        ShownCase{"QuoteAndBackslash", "a\"b\\x1B", "\"a\\\"b\\\\x1B\"", "a\"b\\\\x1B",
                  "a\"b\\x1B"}),
    [](const testing::TestParamInfo<ShownCase>& param) { return param.param.name; });

} // namespace
