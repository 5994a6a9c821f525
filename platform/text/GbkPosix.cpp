/*
 * Converts GBK to UTF-8 with a single iconv call, giving a result only when the whole input was
 * converted.
 */
#include "text/Gbk.h"

#include <iconv.h>
#include <vector>

namespace text {

// The C library's converter.
std::optional<std::string> Utf8OfGbk(std::string_view gbk) {
    const iconv_t converter = ::iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return std::nullopt;
    }
    std::vector<char> in(gbk.begin(), gbk.end());
    // UTF-8 takes at most four bytes a character; the extra four keep the buffer from being empty
    // for empty input.
    std::vector<char> out(4 * gbk.size() + 4);
    char* from = in.data();
    size_t fromLeft = in.size();
    char* to = out.data();
    size_t toLeft = out.size();
    const size_t done = ::iconv(converter, &from, &fromLeft, &to, &toLeft);
    ::iconv_close(converter);
    if (done == static_cast<size_t>(-1) || fromLeft != 0) {
        return std::nullopt;
    }
    return std::string(out.data(), static_cast<size_t>(to - out.data()));
}

} // namespace text
