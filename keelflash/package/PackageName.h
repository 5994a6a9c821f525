// The fixed name of the upgrade package, as files copied from Windows may carry it.
#pragma once

#include <array>

// The name in UTF-8 (as Linux tools write it), then in GBK bytes (as Windows archives unpack it).
inline constexpr const char UPGRADE_PACKAGE_UTF8[] = "Velmo905pro升级包.HEX";
inline constexpr const char UPGRADE_PACKAGE_GBK[] = "Velmo905pro\xC9\xFD\xBC\xB6\xB0\xFC.HEX";
inline constexpr std::array<const char*, 2> UPGRADE_PACKAGE = {UPGRADE_PACKAGE_UTF8,
                                                               UPGRADE_PACKAGE_GBK};
