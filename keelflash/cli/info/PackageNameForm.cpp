/*
 * Finds the encoding of a package name and converts it to UTF-8, or spells its bytes in
 * hexadecimal.
 */
#include "cli/info/PackageNameForm.h"

#include "text/Gbk.h"
#include "text/Utf8.h"

#include <optional>
#include <utility>

namespace cli {

PackageNameForm PackageNameFormOf(std::string_view name) {
    PackageNameForm form;
    // UTF-8 is tried first because many UTF-8 names are also valid GBK byte pairs and would
    // convert to the wrong characters.
    if (text::IsUtf8(name)) {
        form.encoding = "UTF-8";
        form.utf8 = name;
    } else if (std::optional<std::string> utf8 = text::Utf8OfGbk(name)) {
        form.encoding = "GBK";
        form.utf8 = std::move(*utf8);
    }
    return form;
}

std::string HexBytes(std::string_view bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (const char c : bytes) {
        // char may be signed; without the cast, byte 0xC9 would shift to a negative index instead
        // of giving "c9".
        const auto byte = static_cast<unsigned char>(c);
        text += DIGITS[byte >> 4];
        text += DIGITS[byte & 0x0F];
    }
    return text;
}

} // namespace cli
