/*
 * Converts between wide strings and UTF-8 or a code page by calling the system twice, first
 * without a buffer to measure and then to fill one of that size. WideOf and WideOfCodePage share
 * Widened and differ in code page, flags and how they report failure.
 */
#include "text/Wide.h"

#include <windows.h>

namespace text {
namespace {

std::optional<std::wstring> Widened(std::string_view bytes, UINT codePage, DWORD flags) {
    // The system call fails for a size of 0, so without this the empty text would count as a
    // failed conversion.
    if (bytes.empty()) {
        return std::wstring();
    }
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(codePage, flags, bytes.data(), size, nullptr, 0);
    if (length <= 0) {
        return std::nullopt;
    }
    // The input size is passed explicitly, so the length includes no terminator.
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(codePage, flags, bytes.data(), size, wide.data(), length);
    return wide;
}

} // namespace

std::wstring WideOf(std::string_view utf8) {
    return Widened(utf8, CP_UTF8, 0).value_or(std::wstring());
}

std::optional<std::wstring> WideOfCodePage(std::string_view bytes, unsigned codePage) {
    return Widened(bytes, codePage, MB_ERR_INVALID_CHARS);
}

std::string Utf8OfWide(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int size = static_cast<int>(wide.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
    if (length <= 0) {
        return {};
    }
    std::string text(static_cast<size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, text.data(), length, nullptr, nullptr);
    return text;
}

std::string Utf8OfWide(const wchar_t* wide) {
    // The view looks for the terminating NUL, so null must be caught first.
    return wide != nullptr ? Utf8OfWide(std::wstring_view(wide)) : std::string();
}

} // namespace text
