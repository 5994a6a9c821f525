// Which lookup found a package, where that and not the name's bytes is what a technician needs
// to know: on Windows every name is Unicode, and the package of fixed name is looked for under
// more than one (FileLayerWin32.cpp). One form per platform (PackageLookupPosix.cpp,
// PackageLookupWin32.cpp).
#pragma once

#include <string>

namespace cli {

// For the file opened under `name` (UTF-8), as the fixed name's lookup (`fixedName`) or as a
// path given; empty where the name's encoding tells it all (POSIX, PackageNameForm).
std::string PackageLookupOf(const std::string& name, bool fixedName);

} // namespace cli
