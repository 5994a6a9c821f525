#include "cli/os/PackageLookup.h"

#include "package/PackageName.h"
#include "text/Wide.h"

#include <optional>
#include <windows.h>

namespace cli {

namespace {

// The fixed name's GBK bytes as the system's code page reads them, in UTF-8; empty when that
// code page has no characters for them.
std::string GbkBytesAsTheSystemReadsThem() {
    const std::optional<std::wstring> wide = text::WideOfCodePage(UPGRADE_PACKAGE_GBK, CP_ACP);
    return wide ? text::Utf8OfWide(*wide) : std::string();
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

} // namespace cli
