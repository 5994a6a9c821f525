#include "mfc/AfxString.h"

CString::CString(const char16_t* text) : m_text(text != nullptr ? text : u"") {}

CString::CString(std::u16string_view text) : m_text(text) {}

CString::CString(const std::u16string& text) : m_text(text) {}

CString::CString(const char* utf8) {
    if (utf8 == nullptr || *utf8 == '\0') {
        return;
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
    if (length <= 1) {
        return;
    }
    m_text.resize(static_cast<size_t>(length));
    MultiByteToWideChar(CP_UTF8, 0, utf8, -1, reinterpret_cast<wchar_t*>(m_text.data()), length);
    m_text.resize(static_cast<size_t>(length - 1));
}

BOOL CString::LoadString(UINT id) {
    // With no buffer, LoadString hands back the string table's own read-only text and its length.
    const wchar_t* text = nullptr;
    const int length =
        ::LoadStringW(GetModuleHandleW(nullptr), id, reinterpret_cast<wchar_t*>(&text), 0);
    if (length <= 0 || text == nullptr) {
        m_text.clear();
        return FALSE;
    }
    m_text.assign(reinterpret_cast<const char16_t*>(text), static_cast<size_t>(length));
    return TRUE;
}
