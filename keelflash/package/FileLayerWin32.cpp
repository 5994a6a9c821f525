#include "package/FileLayer.h"

#include "package/PackageName.h"
#include "text/Wide.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <optional>
#include <string>
#include <windows.h>

namespace {

constexpr UINT GBK_CODE_PAGE = 936;

// A directory opens as nothing useful; say so as POSIX does rather than with a bare EACCES.
int OpenWide(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return -1;
    }
    return _wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT | _O_SEQUENTIAL);
}

} // namespace

int OpenPackageFile(const char* path) {
    const std::optional<std::wstring> wide = text::WideOfCodePage(path, CP_UTF8);
    if (!wide || wide->empty()) {
        errno = ENOENT; // not a name in UTF-8, so no file bears it
        return -1;
    }
    return OpenWide(*wide);
}

// First the name's GBK bytes as they stand, read in the system's code page: the file's name on a
// Chinese system. Where the code page is another, those bytes name some other file, and the
// package is looked for under its name in Unicode as well. When no file bears either name, the
// name told is the Unicode one, the name to give the file: the GBK bytes read in code page 1252
// ("Velmo905pro\u00c9\u00fd...") would only puzzle the user.
int OpenFixedPackageFile(std::string& name) {
    name = UPGRADE_PACKAGE_UTF8;
    const std::wstring asTheSystemReadsIt =
        text::WideOfCodePage(UPGRADE_PACKAGE_GBK, CP_ACP).value_or(std::wstring());
    if (!asTheSystemReadsIt.empty()) {
        const int fd = OpenWide(asTheSystemReadsIt);
        if (fd >= 0 || errno != ENOENT) {
            name = text::Utf8OfWide(asTheSystemReadsIt); // there, opened or not
            return fd;
        }
        if (GetACP() == GBK_CODE_PAGE) {
            return -1; // that was the name in Unicode
        }
    }
    return OpenWide(text::WideOfCodePage(UPGRADE_PACKAGE_UTF8, CP_UTF8).value_or(std::wstring()));
}

std::ptrdiff_t ReadPackageFile(int fd, char* buffer, size_t size) {
    const unsigned want = size > 0x40000000 ? 0x40000000u : static_cast<unsigned>(size);
    return _read(fd, buffer, want);
}

std::ptrdiff_t ReadPackageFileAt(int fd, uint64_t offset, char* buffer, size_t size) {
    const HANDLE file = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const DWORD want = size > 0x40000000 ? 0x40000000u : static_cast<DWORD>(size);
    // A read at an offset moves a synchronous handle's file pointer, where pread leaves it: put
    // it back, for the scan goes on reading in order after a look back at a long token.
    LARGE_INTEGER here{};
    const bool placed = SetFilePointerEx(file, LARGE_INTEGER{}, &here, FILE_CURRENT) != 0;
    const BOOL read = ReadFile(file, buffer, want, &got, &at);
    const DWORD error = GetLastError();
    if (placed) {
        SetFilePointerEx(file, here, nullptr, FILE_BEGIN);
    }
    if (!read) {
        if (error == ERROR_HANDLE_EOF) {
            return 0;
        }
        errno = EIO;
        return -1;
    }
    return static_cast<std::ptrdiff_t>(got);
}

bool IsSeekablePackageFile(int fd) {
    return GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd))) == FILE_TYPE_DISK;
}

void ClosePackageFile(int fd) {
    _close(fd);
}

// Large pages need a privilege that an ordinary user does not hold; the hint is Linux's alone.
void AdviseHugePages(void*, size_t) {}
