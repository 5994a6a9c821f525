// Which encoding a package's name is in, as a technician needs to know when a file unpacked from
// a Windows archive carries its name in GBK bytes.
#pragma once

#include <string>
#include <string_view>

namespace cli {

struct PackageNameForm {
    const char* encoding = nullptr; // "UTF-8", "GBK", or null when the bytes are neither
    std::string utf8;               // the name in UTF-8 (for a GBK name, converted)
    std::string lookup; // which lookup found it, where names are Unicode (PackageLookup.h)
};

PackageNameForm PackageNameFormOf(std::string_view name);

// The name's bytes in hexadecimal, two lower-case digits each: what a JSON string cannot carry.
std::string HexBytes(std::string_view bytes);

} // namespace cli
