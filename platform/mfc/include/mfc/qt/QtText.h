// The Qt form's crossing between the framework's text and Qt's.
#pragma once

#include "mfc/AfxString.h"

#include <QString>

inline QString ToQString(const char16_t* text) {
    return text != nullptr ? QString::fromUtf16(text) : QString();
}

inline CString FromQString(const QString& text) {
    return CString(text.toStdU16String());
}
