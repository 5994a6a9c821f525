// Windows hands text over in UTF-16 (the command line, device interface links); the program works
// in UTF-8.
#pragma once

#include <string>

// `wide` (null-terminated) in UTF-8; empty for null or empty text.
std::string Utf8Of(const wchar_t* wide);
