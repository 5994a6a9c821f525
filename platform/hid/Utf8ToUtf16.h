// Serial numbers reach us as UTF-8 from the kernel and leave as UTF-16, as Windows hands them out.
#pragma once

#include <cstddef>
#include <string_view>

// Converts utf8 into NUL-terminated UTF-16 in out (capacity code units, NUL included); code
// points above U+FFFF become surrogate pairs, malformed sequences U+FFFD. Stops at an embedded
// NUL. Returns the units written before the NUL, or -1 (out untouched) when it does not fit.
std::ptrdiff_t Utf8ToUtf16(std::string_view utf8, char16_t* out, size_t capacity);
