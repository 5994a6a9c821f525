/*
 * Converts the whole text in one iconv call; `utf8` is written only on success, so a failure
 * leaves it as it was.
 */
#include "cli/os/GbkText.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

// The C library's converter.
bool GbkToUtf8(std::string_view gbk, std::string& utf8) {
    const iconv_t converter = ::iconv_open("UTF-8", "GBK");
    if (converter == reinterpret_cast<iconv_t>(-1)) {
        return false;
    }
    std::vector<char> in(gbk.begin(), gbk.end());
    // No UTF-8 character is longer than four bytes, so two GBK bytes get room for 12.
    std::vector<char> out(4 * gbk.size() + 4);
    char* from = in.data();
    size_t fromLeft = in.size();
    char* to = out.data();
    size_t toLeft = out.size();
    const size_t done = ::iconv(converter, &from, &fromLeft, &to, &toLeft);
    ::iconv_close(converter);
    if (done == static_cast<size_t>(-1) || fromLeft != 0) {
        return false;
    }
    utf8.assign(out.data(), static_cast<size_t>(to - out.data()));
    return true;
}
