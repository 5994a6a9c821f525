/*
 * Builds UTF-16 strings from UTF-16 or UTF-8 text and from the program's string table; the casts
 * rely on wchar_t having 16 bits on Windows.
 */
#include "mfc/AfxString.h"

#include "text/Wide.h"

CString::CString(const char16_t* text) : m_text(text != nullptr ? text : u"") {}

CString::CString(std::u16string_view text) : m_text(text) {}

CString::CString(const std::u16string& text) : m_text(text) {}

CString::CString(const char* utf8) {
    if (utf8 == nullptr || *utf8 == '\0') {
        return;
    }
    const std::wstring wide = text::WideOf(utf8);
    m_text.assign(reinterpret_cast<const char16_t*>(wide.data()), wide.size());
}

BOOL CString::LoadString(UINT id) {
    // With no buffer, LoadString hands back the string table's own read-only text and its length.
    const wchar_t* text = nullptr;
    const int length =
        ::LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
    // A failed load also empties the string, so no earlier text survives a FALSE return.
    if (length <= 0 || text == nullptr) {
        m_text.clear();
        return FALSE;
    }
    // String table text carries no guaranteed terminator, so the length must be passed.
    m_text.assign(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
    return TRUE;
}
