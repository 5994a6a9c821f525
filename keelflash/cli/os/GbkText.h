// GBK bytes as UTF-8, through each platform's own converter (GbkTextPosix.cpp: iconv;
// GbkTextWin32.cpp: code page 936).
#pragma once

#include <string>
#include <string_view>

// False when the bytes are no GBK (or the converter is missing).
bool GbkToUtf8(std::string_view gbk, std::string& utf8);
