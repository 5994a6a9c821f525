/*
 * Measures the text first, then converts it into a string of that size.
 */
#include "cli/os/WideText.h"

#include <windows.h>

std::string Utf8Of(const wchar_t* wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    // The length counts the closing null: "ab" gives 3, empty text 1, a failure 0.
    if (length <= 1) {
        return {};
    }
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, text.data(), length, nullptr, nullptr);
    text.resize(static_cast<size_t>(length - 1));
    return text;
}
