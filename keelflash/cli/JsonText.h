// A JSON string literal for any bytes: valid UTF-8 passes through, other bytes (a GBK file
// name, say) become U+FFFD so that the document stays valid.
#pragma once

#include <string>
#include <string_view>

std::string JsonString(std::string_view text);
