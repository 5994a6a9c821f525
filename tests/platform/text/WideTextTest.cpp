// The system's own conversions as the kit calls them (text/Wide.h): what they make of the empty
// text, an embedded NUL, bytes that are no UTF-8, an unpaired surrogate, and bytes a code page
// has no character for.
#include "text/Wide.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;

TEST(WideOf, ConvertsTheWholeTextAndReplacesWhatIsNoUtf8) {
    EXPECT_EQ(text::WideOf(""), L"");
    EXPECT_EQ(text::WideOf("Velmo905pro升级包.HEX"), L"Velmo905pro\u5347\u7EA7\u5305.HEX");
    EXPECT_EQ(text::WideOf("A\xF0\x9F\x98\x80Z"), L"A\U0001F600Z");
    EXPECT_EQ(text::WideOf("a\0b"s), L"a\0b"s);
    EXPECT_EQ(text::WideOf("bad\xC3("), L"bad\uFFFD(");
}

TEST(Utf8OfWide, ConvertsAndReplacesUnpairedSurrogates) {
    EXPECT_EQ(text::Utf8OfWide(L""), "");
    EXPECT_EQ(text::Utf8OfWide(static_cast<const wchar_t*>(nullptr)), "");
    EXPECT_EQ(text::Utf8OfWide(L"\u5347\u7EA7\u6210\u529F"), "升级成功");
    EXPECT_EQ(text::Utf8OfWide(L"A\U0001F600Z"), "A\xF0\x9F\x98\x80Z");
    EXPECT_EQ(text::Utf8OfWide(std::wstring_view(L"a\0b", 3)), "a\0b"s);
    EXPECT_EQ(text::Utf8OfWide(L"a\xD83Dz"), "a\xEF\xBF\xBDz");
    // A NUL-terminated text ends at its NUL.
    EXPECT_EQ(text::Utf8OfWide(L"a\0b"), "a");
}

TEST(WideOfCodePage, RefusesBytesTheCodePageHasNoCharacterFor) {
    EXPECT_EQ(text::WideOfCodePage("", CP_UTF8), std::optional<std::wstring>(L""));
    EXPECT_EQ(text::WideOfCodePage("\xC9\xFD\xBC\xB6", 936),
              std::optional<std::wstring>(L"\u5347\u7EA7"));
    EXPECT_EQ(text::WideOfCodePage("\xE5\x8D\x87", CP_UTF8),
              std::optional<std::wstring>(L"\u5347"));
    EXPECT_EQ(text::WideOfCodePage("bad\xC3(", CP_UTF8), std::nullopt);
    EXPECT_EQ(text::WideOfCodePage("\xC9\xFD\xBC\xB6", CP_UTF8), std::nullopt);
}

} // namespace
