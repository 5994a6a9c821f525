#include "text/Gbk.h"

#include "text/Wide.h"

namespace text {
namespace {

constexpr unsigned GBK_CODE_PAGE = 936;

} // namespace

// Windows' own tables for code page 936, which every Windows has.
std::optional<std::string> Utf8OfGbk(std::string_view gbk) {
    const std::optional<std::wstring> wide = WideOfCodePage(gbk, GBK_CODE_PAGE);
    if (!wide) {
        return std::nullopt;
    }
    return Utf8OfWide(*wide);
}

} // namespace text
