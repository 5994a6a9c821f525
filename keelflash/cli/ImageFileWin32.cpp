// The decoded image on Windows: written to a temporary file beside the target and moved into
// place with MoveFileExW and MOVEFILE_REPLACE_EXISTING (Windows' rename does not replace a file).
#include "ImageFile.h"

#include "FlashImage.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <vector>
#include <windows.h>

namespace {

std::wstring Widened(const std::string& text) {
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    if (length <= 0) {
        return {};
    }
    std::wstring wide(static_cast<size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(static_cast<size_t>(length - 1));
    return wide;
}

std::string ErrorText(DWORD error) {
    char text[256] = "";
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error,
                       MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), text, sizeof text, nullptr);
    std::string message(text, length);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(error) : message;
}

std::string Failure(const char* operation, const std::string& path, DWORD error) {
    return std::string(operation) + " '" + path + "': " + ErrorText(error);
}

// Decodes the whole image in slices of 64 blocks (256 KiB) and hands each to `write`.
template <typename Write> bool WriteImage(Write write) {
    constexpr unsigned SLICE_BLOCKS = 64;
    std::vector<uint8_t> slice(SLICE_BLOCKS * FLASH_BLOCK_SIZE);
    for (unsigned block = 0; block < FLASH_BLOCK_COUNT; block += SLICE_BLOCKS) {
        for (unsigned i = 0; i < SLICE_BLOCKS; ++i) {
            DecodeFlashBlock(block + i, slice.data() + i * FLASH_BLOCK_SIZE);
        }
        if (!write(slice.data(), slice.size())) {
            return false;
        }
    }
    return true;
}

HANDLE CreateTemporary(const std::wstring& path, std::wstring& name) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        name = path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(counter++) + L".tmp";
        const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return INVALID_HANDLE_VALUE;
}

} // namespace

bool WriteDecodedImage(const std::string& path, std::string& error) {
    if (path == "-") {
        std::fflush(stdout);
        _setmode(_fileno(stdout), _O_BINARY); // the image's 0x0A bytes stay single bytes
        const bool ok = WriteImage([](const uint8_t* data, size_t size) {
            return std::fwrite(data, 1, size, stdout) == size;
        });
        if (!ok || std::fflush(stdout) != 0) {
            error = "cannot write image to standard output";
            return false;
        }
        return true;
    }
    const std::wstring target = Widened(path);
    std::wstring name;
    const HANDLE file = CreateTemporary(target, name);
    if (file == INVALID_HANDLE_VALUE) {
        error = Failure("cannot create a temporary file for", path, GetLastError());
        return false;
    }
    DWORD failure = ERROR_SUCCESS;
    const bool written = WriteImage([&](const uint8_t* data, size_t size) {
        DWORD put = 0;
        if (!WriteFile(file, data, static_cast<DWORD>(size), &put, nullptr) || put != size) {
            failure = GetLastError();
            return false;
        }
        return true;
    });
    bool ok = written;
    if (!written) {
        error = Failure("cannot write", path + ".*.tmp", failure);
    }
    if (!CloseHandle(file) && ok) {
        error = Failure("cannot write", path + ".*.tmp", GetLastError());
        ok = false;
    }
    if (ok && !MoveFileExW(name.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = Failure("cannot replace", path, GetLastError());
        ok = false;
    }
    if (!ok) {
        DeleteFileW(name.c_str());
    }
    return ok;
}
