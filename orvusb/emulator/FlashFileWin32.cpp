// The emulator's flash file on Windows. Paths are UTF-8, as everywhere in the library. Windows'
// rename does not replace an existing file, so the temporary file is moved into place with
// MoveFileExW and MOVEFILE_REPLACE_EXISTING, which replaces it in one step.
#include "FlashFile.h"

#include <algorithm>
#include <atomic>
#include <vector>
#include <windows.h>

namespace orvusb {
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
    return std::string(operation) + " \"" + path + "\": " + ErrorText(error);
}

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() {
        if (handle_ != INVALID_HANDLE_VALUE) {
            CloseHandle(handle_);
        }
    }
    HANDLE Get() const { return handle_; }
    bool Close() {
        const bool closed = CloseHandle(handle_) != 0;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

// Removes the temporary file unless it was moved into place.
class TemporaryName {
public:
    explicit TemporaryName(std::wstring name) : name_(std::move(name)) {}
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;
    ~TemporaryName() {
        if (!kept_) {
            DeleteFileW(name_.c_str());
        }
    }
    const std::wstring& Name() const { return name_; }
    void Keep() { kept_ = true; }

private:
    std::wstring name_;
    bool kept_ = false;
};

// A new file beside the flash file, of a name no other process or thread is using.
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

std::optional<std::string> FlashFile::Load(std::span<std::uint8_t> flash) const {
    const std::wstring path = Widened(path_);
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) {
            return std::nullopt;
        }
        return Failure("cannot open flash file", path_, error);
    }
    BY_HANDLE_FILE_INFORMATION information{};
    if (!GetFileInformationByHandle(file.Get(), &information)) {
        return Failure("cannot examine flash file", path_, GetLastError());
    }
    const std::uint64_t size =
        (std::uint64_t{information.nFileSizeHigh} << 32) | information.nFileSizeLow;
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ||
        GetFileType(file.Get()) != FILE_TYPE_DISK || size != flash.size()) {
        return "flash file \"" + path_ + "\" is not a regular file of exactly " +
               std::to_string(flash.size()) + " bytes";
    }
    std::vector<std::uint8_t> contents(flash.size());
    std::size_t done = 0;
    while (done < contents.size()) {
        DWORD got = 0;
        if (!ReadFile(file.Get(), contents.data() + done,
                      static_cast<DWORD>(contents.size() - done), &got, nullptr)) {
            return Failure("cannot read flash file", path_, GetLastError());
        }
        if (got == 0) {
            return "flash file \"" + path_ + "\" ended early while reading";
        }
        done += got;
    }
    std::copy(contents.begin(), contents.end(), flash.begin());
    return std::nullopt;
}

std::optional<std::string> FlashFile::Save(std::span<const std::uint8_t> flash) const {
    const std::wstring path = Widened(path_);
    std::wstring name;
    FileHandle file(CreateTemporary(path, name));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        return Failure("cannot create temporary flash file for", path_, GetLastError());
    }
    TemporaryName temporary(name);
    const std::string shownName = path_ + ".*.tmp";
    std::size_t done = 0;
    while (done < flash.size()) {
        DWORD put = 0;
        if (!WriteFile(file.Get(), flash.data() + done, static_cast<DWORD>(flash.size() - done),
                       &put, nullptr) ||
            put == 0) {
            return Failure("cannot write temporary flash file", shownName, GetLastError());
        }
        done += put;
    }
    if (!FlushFileBuffers(file.Get())) {
        return Failure("cannot flush temporary flash file", shownName, GetLastError());
    }
    if (!file.Close()) {
        return Failure("cannot close temporary flash file", shownName, GetLastError());
    }
    if (!MoveFileExW(temporary.Name().c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return Failure("cannot move temporary flash file into", path_, GetLastError());
    }
    temporary.Keep();
    return std::nullopt;
}

} // namespace orvusb
