// Reading UTF-8 strictly: a sequence is valid only in its shortest form, outside the surrogates
// and at most U+10FFFF, so that what passes here is what every other reader takes for the same
// characters.
#pragma once

#include <cstddef>
#include <string_view>

namespace text {

// The length of the valid UTF-8 sequence at the start of `text` (its character in `codePoint`),
// 0 when its first byte starts none (a stray continuation byte, a lead byte cut short, an
// overlong form, a surrogate, beyond U+10FFFF) or `text` is empty.
size_t Utf8SequenceLength(std::string_view text, char32_t& codePoint);

// True when the whole of `text` is valid UTF-8 (the empty text is).
bool IsUtf8(std::string_view text);

} // namespace text
