// The kit's own conversions between UTF-8 and UTF-16 and its strict UTF-8 check, and GBK through
// the platform's tables: what each makes of valid text, of the empty text, and of the malformed
// input a device, a file name or the system can hand over.
#include "text/Gbk.h"
#include "text/Utf16.h"
#include "text/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

// Checks the text conversions with tables of input and expected output, one for each direction
// between UTF-8 and UTF-16 and one for the strict UTF-8 check; plain tests cover UTF-32, the round
// trip and GBK. The directions treat bad input differently: Utf16Of puts U+FFFD in place of
// malformed bytes, Utf8Of encodes a lone surrogate as it stands, and Utf8OfGbk gives no text at
// all.
struct Utf8ToUtf16Case {
    const char* name;
    std::string utf8;
    std::u16string utf16;
};

// Without this GoogleTest would print the strings' contents on a failure, malformed bytes
// included, and not the name of the case.
void PrintTo(const Utf8ToUtf16Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf16OfTest : public testing::TestWithParam<Utf8ToUtf16Case> {};

TEST_P(Utf16OfTest, ConvertsAndReplacesWhatIsNoUtf8) {
    EXPECT_EQ(text::Utf16Of(GetParam().utf8), GetParam().utf16);
}

// Beyond U+FFFF a code point becomes two units: U+1F600 less 0x10000 is 0xF600, whose upper ten
// bits give 0xD83D and whose lower ten give 0xDE00. The number of replacement characters matters
// as much as their presence: an encoded surrogate of three bytes gives one, while 0xF8 starts no
// sequence, so the five-byte form gives one for each byte. Strings with a NUL inside need the s
// suffix, as a plain literal would end there.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16OfTest,
    testing::Values(Utf8ToUtf16Case{"Empty", "", u""},
                    Utf8ToUtf16Case{"Ascii", "SN-0042", u"SN-0042"},
                    Utf8ToUtf16Case{"TwoBytes", "Caf\xC3\xA9", u"Caf\u00E9"},
                    Utf8ToUtf16Case{"ThreeBytes", "\xE4\xB8\xAD\xE6\x96\x87", u"\u4E2D\u6587"},
                    Utf8ToUtf16Case{"BeyondTheBmpIsAPair", "A\xF0\x9F\x98\x80Z", u"A\U0001F600Z"},
                    Utf8ToUtf16Case{"HighestCodePoint", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
                    Utf8ToUtf16Case{"EmbeddedNul", "a\0b"s, u"a\0b"s},
                    // The cut sequence is one character; the byte that cut it starts the next.
                    Utf8ToUtf16Case{"LeadCutShort", "bad\xC3(", u"bad\uFFFD("},
                    Utf8ToUtf16Case{"LeadAtTheEnd", "ab\xE4\xB8", u"ab\uFFFD"},
                    Utf8ToUtf16Case{"StrayContinuation", "\x80x", u"\uFFFDx"},
                    // A complete sequence that is not allowed is one character as a whole.
                    Utf8ToUtf16Case{"OverlongNul", "\xC0\x80x", u"\uFFFDx"},
                    Utf8ToUtf16Case{"OverlongThreeBytes", "\xE0\x80\xAF", u"\uFFFD"},
                    Utf8ToUtf16Case{"EncodedSurrogate", "\xED\xA0\x80z", u"\uFFFDz"},
                    Utf8ToUtf16Case{"BeyondU10FFFF", "\xF4\x90\x80\x80", u"\uFFFD"},
                    Utf8ToUtf16Case{"FiveByteForm", "\xF8\x88\x80\x80\x80",
                                    u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},
                    Utf8ToUtf16Case{"ByteFF", "\xFF", u"\uFFFD"}),
    [](const testing::TestParamInfo<Utf8ToUtf16Case>& param) { return param.param.name; });

struct Utf16ToUtf8Case {
    const char* name;
    std::u16string utf16;
    std::string utf8;
};

void PrintTo(const Utf16ToUtf8Case& c, std::ostream* os) {
    *os << c.name;
}

class Utf8OfTest : public testing::TestWithParam<Utf16ToUtf8Case> {};

// What comes out for a lone surrogate is not valid UTF-8, and Utf16Of would not bring it back: it
// turns such a three-byte sequence into U+FFFD.
TEST_P(Utf8OfTest, ConvertsAndKeepsUnpairedSurrogates) {
    EXPECT_EQ(text::Utf8Of(GetParam().utf16), GetParam().utf8);
}

// The bounds case stands on both sides of each change in length: U+007F takes one byte, U+0080 and
// U+07FF two, U+0800 and U+FFFF three. In the last case the first high surrogate has no low one
// after it and takes three bytes alone, while the second pairs up and takes four; a converter that
// skipped a unit after the failed pair would lose the character.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8OfTest,
    testing::Values(Utf16ToUtf8Case{"Empty", u"", ""},
                    Utf16ToUtf8Case{"Bounds", u"\u007F\u0080\u07FF\u0800\uFFFF",
                                    "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
                    Utf16ToUtf8Case{"Outcome", u"\u5347\u7EA7\u6210\u529F", "升级成功"},
                    Utf16ToUtf8Case{"Pair", u"A\U0001F600Z", "A\xF0\x9F\x98\x80Z"},
                    Utf16ToUtf8Case{"HighestCodePoint", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
                    Utf16ToUtf8Case{"EmbeddedNul", u"a\0b"s, "a\0b"s},
                    // Encoded as they stand, so that nothing of a device's text goes missing.
                    Utf16ToUtf8Case{"LoneHigh", u"a\xD83D", "a\xED\xA0\xBD"},
                    Utf16ToUtf8Case{"LoneLow", u"\xDC00x", "\xED\xB0\x80x"},
                    Utf16ToUtf8Case{"PairReversed", u"\xDE00\xD83D", "\xED\xB8\x80\xED\xA0\xBD"},
                    Utf16ToUtf8Case{"HighBeforeHigh", u"\xD83D\xD83D\xDE00",
                                    "\xED\xA0\xBD\xF0\x9F\x98\x80"}),
    [](const testing::TestParamInfo<Utf16ToUtf8Case>& param) { return param.param.name; });

TEST(Utf32Of, PairsBecomeOneCodePointAndLoneSurrogatesStand) {
    EXPECT_EQ(text::Utf32Of(u""), U"");
    EXPECT_EQ(text::Utf32Of(u"A\U0001F600Z"), U"A\U0001F600Z");
    EXPECT_EQ(text::Utf32Of(u"\xD83D"), std::u32string(1, 0xD83D));
    // A low surrogate before a high one is no pair, so both stay as separate elements in their
    // order.
    EXPECT_EQ(text::Utf32Of(u"\xDE00\xD83D"), (std::u32string{0xDE00, 0xD83D}));
}

TEST(Utf16Of, ValidUtf8ComesBackUnchanged) {
    // Only valid text belongs in this list, because malformed bytes would come back as the
    // encoding of U+FFFD.
    for (const std::string& utf8 :
         {""s, "SN-0042"s, "Velmo905pro升级包.HEX"s, "A\xF0\x9F\x98\x80Z"s, "a\0b"s}) {
        EXPECT_EQ(text::Utf8Of(text::Utf16Of(utf8)), utf8);
    }
}

// The two expectations are independent: the empty text has no first sequence and yet is valid as a
// whole, and a text can start with a good byte and fail later.
struct Utf8CheckCase {
    const char* name;
    std::string text;
    size_t firstLength; // of the sequence at the start; 0: none is valid there
    bool valid;         // the whole text
};

void PrintTo(const Utf8CheckCase& c, std::ostream* os) {
    *os << c.name;
}

class Utf8CheckTest : public testing::TestWithParam<Utf8CheckCase> {};

TEST_P(Utf8CheckTest, TakesOnlyTheShortestFormOfACodePoint) {
    // Only receives the output here; its value is checked in a test of its own below.
    char32_t codePoint = 0;
    EXPECT_EQ(text::Utf8SequenceLength(GetParam().text, codePoint), GetParam().firstLength);
    EXPECT_EQ(text::IsUtf8(GetParam().text), GetParam().valid);
}

// The cases sit next to the limits. 0xC1 0xBF would spell U+007F, which fits one byte, and 0xE0
// 0x9F 0xBF would spell U+07FF, which fits two, so both are refused as overlong. 0xED 0x9F 0xBF is
// U+D7FF, the last before the surrogates, and 0xF4 0x90 0x80 0x80 would be 0x110000, one past the
// highest code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8CheckTest,
    testing::Values(Utf8CheckCase{"Empty", "", 0, true}, Utf8CheckCase{"Ascii", "ab", 1, true},
                    Utf8CheckCase{"Nul", "\0"s, 1, true},
                    Utf8CheckCase{"LowestTwoBytes", "\xC2\x80", 2, true},
                    Utf8CheckCase{"OverlongTwoBytes", "\xC1\xBF", 0, false},
                    Utf8CheckCase{"OverlongThreeBytes", "\xE0\x9F\xBF", 0, false},
                    Utf8CheckCase{"BelowTheSurrogates", "\xED\x9F\xBF", 3, true},
                    Utf8CheckCase{"Surrogate", "\xED\xA0\x80", 0, false},
                    Utf8CheckCase{"HighestCodePoint", "\xF4\x8F\xBF\xBF", 4, true},
                    Utf8CheckCase{"BeyondU10FFFF", "\xF4\x90\x80\x80", 0, false},
                    Utf8CheckCase{"LeadF5", "\xF5\x80\x80\x80", 0, false},
                    Utf8CheckCase{"CutShort", "\xE4\xB8", 0, false},
                    Utf8CheckCase{"BadLater", "ok\xE4\xB8(", 1, false},
                    Utf8CheckCase{"Gbk", "\xC9\xFD\xBC\xB6", 0, false}),
    [](const testing::TestParamInfo<Utf8CheckCase>& param) { return param.param.name; });

TEST(Utf8SequenceLength, GivesTheCodePoint) {
    char32_t codePoint = 0;
    // The trailing character shows that the length is that of the first sequence, 4, and not of
    // the 5 bytes given.
    ASSERT_EQ(text::Utf8SequenceLength("\xF0\x9F\x98\x80!", codePoint), 4u);
    EXPECT_EQ(codePoint, U'\U0001F600');
}

TEST(Utf8OfGbk, ConvertsGbkAndRefusesWhatIsNone) {
    // Empty text is a success with an empty result, which a caller must tell apart from the
    // nullopt of a refusal.
    EXPECT_EQ(text::Utf8OfGbk(""), std::optional<std::string>(""));
    EXPECT_EQ(text::Utf8OfGbk("HEX"), std::optional<std::string>("HEX"));
    // The six high bytes are three GBK characters of two bytes each, and the ASCII around them
    // passes unchanged.
    EXPECT_EQ(text::Utf8OfGbk("Velmo905pro\xC9\xFD\xBC\xB6\xB0\xFC.HEX"),
              std::optional<std::string>("Velmo905pro升级包.HEX"));
    EXPECT_EQ(text::Utf8OfGbk("\xC9"), std::nullopt);           // a lead byte alone
    EXPECT_EQ(text::Utf8OfGbk("ab\xC9\xFD\xBC"), std::nullopt); // cut inside a character
}

} // namespace
