/*
 * Fills the string from UTF-16, UTF-8 or the string table; a null pointer gives empty text,
 * because a standard string must not be built from null.
 */
#include "mfc/AfxString.h"

#include "mfc/qt/ModuleResources.h"
#include "mfc/qt/QtText.h"

CString::CString(const char16_t* text) : m_text(text != nullptr ? text : u"") {}

CString::CString(std::u16string_view text) : m_text(text) {}

CString::CString(const std::u16string& text) : m_text(text) {}

CString::CString(const char* utf8)
    : m_text(QString::fromUtf8(utf8 != nullptr ? utf8 : "").toStdU16String()) {}

BOOL CString::LoadString(UINT id) {
    const QString text = LoadResourceString(id);
    m_text = text.toStdU16String();
    // An entry that exists but is empty still gives TRUE; only a null QString means there is none.
    return text.isNull() ? FALSE : TRUE;
}
