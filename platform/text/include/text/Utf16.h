// UTF-16 (the system's strings, USB string descriptors, HID serial numbers) and the UTF-8 the kit
// prints and names things in, converted the same on every platform.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `utf16` in UTF-8. An unpaired surrogate is encoded as it stands (three bytes), so that no unit
// of a device's or the system's text is lost on the way to the screen.
std::string Utf8Of(std::u16string_view utf16);

// `utf8` in UTF-16; code points above U+FFFF become surrogate pairs. A malformed sequence
// becomes one U+FFFD: a byte that starts no sequence alone; a lead byte with the continuation
// bytes that follow it, up to the first missing one (which then starts the next character); a
// complete sequence that is overlong, a surrogate or beyond U+10FFFF as a whole. An embedded NUL
// is converted like any other character.
std::u16string Utf16Of(std::string_view utf8);

// `utf16` as code points: a surrogate pair becomes one, an unpaired surrogate stands as it is.
std::u32string Utf32Of(std::u16string_view utf16);

} // namespace text
