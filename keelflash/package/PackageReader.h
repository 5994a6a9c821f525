// Reads the upgrade package into the flash image.
#pragma once

#include "PackageLoadResult.h"

// Loads the package of fixed name from the current directory into g_flashImage.
PackageLoadResult LoadUpgradePackage();
