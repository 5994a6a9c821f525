#include "cli/os/PackageLookup.h"

#include "package/PackageName.h"

#include <windows.h>

namespace {

// The fixed name's GBK bytes as the system's code page reads them, in UTF-8; empty when that
// code page has no characters for them.
std::string GbkBytesAsTheSystemReadsThem() {
    wchar_t wide[64];
    const int length =
        MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, UPGRADE_PACKAGE_GBK, -1, wide, 64);
    if (length <= 0) {
        return {};
    }
    char text[256];
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    return size > 0 ? std::string(text) : std::string();
}

} // namespace

std::string PackageLookupOf(const std::string& name, bool fixedName) {
    if (!fixedName) {
        return "as given, in Unicode";
    }
    if (name == GbkBytesAsTheSystemReadsThem()) {
        return "the fixed name's GBK bytes, read in the system's code page " +
               std::to_string(GetACP());
    }
    return "the fixed name in Unicode";
}
