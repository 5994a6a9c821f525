#include "cli/os/PackageLookup.h"

namespace cli {

// A POSIX name is bytes, looked up as they are: their encoding (UTF-8 or GBK) says how it was
// found.
std::string PackageLookupOf(const std::string&, bool) {
    return {};
}

} // namespace cli
