// GBK bytes (a package name unpacked from a Windows archive) as UTF-8, through each platform's
// own tables: GbkPosix.cpp the C library's iconv, GbkWin32.cpp Windows' code page 936.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// Empty when the bytes are no GBK (or the platform has no converter for it); the empty text is
// GBK.
std::optional<std::string> Utf8OfGbk(std::string_view gbk);

} // namespace text
