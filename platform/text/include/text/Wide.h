// Windows only: the system's own conversions between its wide strings and UTF-8 or a code page
// (MultiByteToWideChar, WideCharToMultiByte). The program's UTF-8 comes from the system's wide
// texts (the command line, device paths) through Utf8OfWide and goes back to the system's wide
// calls through WideOf, so both ways are the system's, and a path read from the system reaches it
// again as the system itself would convert it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace text {

// `utf8` in UTF-16; bytes that are no UTF-8 become U+FFFD as the system replaces them. Give a C
// string's pointer where the text ends at its first NUL.
std::wstring WideOf(std::string_view utf8);

// `bytes` read in the code page `codePage` (CP_ACP, 936, ...); empty when one of them has no
// character there (MB_ERR_INVALID_CHARS). The empty text converts to the empty text.
std::optional<std::wstring> WideOfCodePage(std::string_view bytes, unsigned codePage);

// `wide` in UTF-8; an unpaired surrogate becomes U+FFFD as the system replaces it.
std::string Utf8OfWide(std::wstring_view wide);

// The same for a NUL-terminated text; empty for null.
std::string Utf8OfWide(const wchar_t* wide);

} // namespace text
