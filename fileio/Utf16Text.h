// UTF-16 text (the system's strings: the worker's outcome, a USB string descriptor) as the UTF-8
// the kit prints and names things in. An unpaired surrogate is encoded as it stands.
#pragma once

#include <string>
#include <string_view>

namespace fileio {

std::string Utf8Of(std::u16string_view text);

} // namespace fileio
