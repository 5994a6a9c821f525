#include "QuotedPath.h"

#include <gtest/gtest.h>

namespace {

struct QuotingCase {
    const char* name;
    std::string path;
    std::string shown;
};

class QuotedPathTest : public testing::TestWithParam<QuotingCase> {};

TEST_P(QuotedPathTest, StaysOneLineAndKeepsEveryByteReadable) {
    EXPECT_EQ(fileio::QuotedPath(GetParam().path), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, QuotedPathTest,
    testing::Values(QuotingCase{"Plain", "pkg/a.hex", "\"pkg/a.hex\""},
                    QuotingCase{"Empty", "", "\"\""}, QuotingCase{"Newline", "a\nb", "\"a\\nb\""},
                    QuotingCase{"TabAndReturn", "a\tb\r", "\"a\\tb\\r\""},
                    QuotingCase{"EscapeSequence", "\x1b[2Jx", "\"\\x1B[2Jx\""},
                    QuotingCase{"Delete", "a\x7f", "\"a\\x7F\""},
                    QuotingCase{"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
                    QuotingCase{"NulInside", std::string("a\0b", 3), "\"a\\x00b\""},
                    QuotingCase{"Utf8Unchanged", "Velmo905pro升级包.HEX",
                                "\"Velmo905pro升级包.HEX\""},
                    QuotingCase{"GbkUnchanged", "\xc9\xfd\xbc\xb6", "\"\xc9\xfd\xbc\xb6\""}),
    [](const testing::TestParamInfo<QuotingCase>& param) { return param.param.name; });

} // namespace
