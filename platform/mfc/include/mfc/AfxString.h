// The framework's string class: UTF-16 text, as in a Unicode build of the Windows framework.
#pragma once

#include "wintypes/WinTypes.h"

#include <string>
#include <string_view>

class CString {
public:
    CString() = default;
    CString(const char16_t* text);       // NOLINT: converts as the framework's class does
    CString(std::u16string_view text);   // NOLINT
    CString(const std::u16string& text); // NOLINT
    // Narrow text is UTF-8: the encoding of the program's sources and of this system's locale.
    CString(const char* utf8); // NOLINT

    // The string-table entry `id` of the program's resources; FALSE (and empty) when it has none.
    BOOL LoadString(UINT id);

    bool IsEmpty() const { return m_text.empty(); }
    int GetLength() const { return static_cast<int>(m_text.size()); }
    const char16_t* GetString() const { return m_text.c_str(); }
    operator const char16_t*() const { return m_text.c_str(); } // NOLINT: LPCTSTR, as MFC's

    bool operator==(const CString& other) const = default;

private:
    std::u16string m_text;
};
