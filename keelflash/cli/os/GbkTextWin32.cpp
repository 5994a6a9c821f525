/*
 * Goes through UTF-16, the form Windows converts code pages to and from; each of the two steps is
 * called first for the length, then for the text.
 */
#include "cli/os/GbkText.h"

#include <windows.h>

namespace {

constexpr UINT GBK_CODE_PAGE = 936;

} // namespace

// Windows' own tables for code page 936, which every Windows has.
bool GbkToUtf8(std::string_view gbk, std::string& utf8) {
    // MultiByteToWideChar fails on a length of zero, so empty text would otherwise be refused as
    // bad GBK.
    if (gbk.empty()) {
        utf8.clear();
        return true;
    }
    const int size = static_cast<int>(gbk.size());
    const int wideLength =
        MultiByteToWideChar(GBK_CODE_PAGE, MB_ERR_INVALID_CHARS, gbk.data(), size, nullptr, 0);
    if (wideLength <= 0) {
        return false;
    }
    std::wstring wide(static_cast<size_t>(wideLength), L'\0');
    MultiByteToWideChar(GBK_CODE_PAGE, MB_ERR_INVALID_CHARS, gbk.data(), size, wide.data(),
                        wideLength);
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    utf8.assign(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), wideLength, utf8.data(), length, nullptr, nullptr);
    return true;
}
