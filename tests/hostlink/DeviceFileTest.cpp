// CreateFileA, ReadFile, CloseHandle and LocalAlloc on real files and on fake hidraw nodes.
#include "FakeHidraw.h"
#include "Kernel32.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

HANDLE OpenExclusive(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

class TempFile {
public:
    explicit TempFile(const std::string& content) {
        char name[] = "/tmp/hostlink-file-XXXXXX";
        int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(fd);
        m_path = name;
    }
    ~TempFile() { std::filesystem::remove(m_path); }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

TEST(ErrnoToWin32, EveryMappedNumber) {
    const struct {
        int error;
        DWORD win32;
    } cases[] = {
        {0, 0},       {ENOENT, 2},   {ENOTDIR, 3},  {EMFILE, 4},      {EACCES, 5},
        {EPERM, 5},   {EBADF, 6},    {ENOMEM, 8},   {EROFS, 19},      {EBUSY, 32},
        {EAGAIN, 32}, {ENOTTY, 1},   {ENOSYS, 50},  {EOPNOTSUPP, 50}, {EEXIST, 80},
        {EINVAL, 87}, {EPIPE, 109},  {ENOSPC, 112}, {ETIMEDOUT, 121}, {ENAMETOOLONG, 206},
        {EINTR, 995}, {EFAULT, 998}, {EIO, 1117},   {ENODEV, 1167},   {ENXIO, 1167},
        {EXDEV, 31},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Win32ErrorFromErrno(c.error), c.win32) << "errno " << c.error;
}

TEST(CreateFileA, ExclusiveOpenRefusesASecondOpenUntilClosed) {
    TempFile file("x");
    HANDLE first = OpenExclusive(file.Path());
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenExclusive(file.Path()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    // Another process is refused by the lock.
    pid_t child = fork();
    if (child == 0)
        _exit(OpenExclusive(file.Path()) == INVALID_HANDLE_VALUE &&
                      GetLastError() == ERROR_SHARING_VIOLATION
                  ? 0
                  : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(CloseHandle(first));
    HANDLE again = OpenExclusive(file.Path());
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(again));
    EXPECT_FALSE(CloseHandle(again));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(CreateFileA, SharedOpensCoexist) {
    TempFile file("x");
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
    HANDLE a =
        CreateFileA(file.Path().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE b =
        CreateFileA(file.Path().c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(a, INVALID_HANDLE_VALUE);
    EXPECT_NE(b, INVALID_HANDLE_VALUE);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(CreateFileA, FailuresCarryTheWindowsNumber) {
    EXPECT_EQ(OpenExclusive("/etc/passwd/hostlink") /* through a file: ENOTDIR */,
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_EQ(OpenExclusive("/tmp/hostlink-no-such-file"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    TempFile file("x");
    EXPECT_EQ(
        CreateFileA(file.Path().c_str(), GENERIC_READ, 0, nullptr, 2 /*CREATE_ALWAYS*/, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ReadFile, ReadsWhatIsThereAndRefusesStrangers) {
    TempFile file(std::string("\x02\x03"
                              "ABC",
                              5));
    HANDLE handle = OpenExclusive(file.Path());
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    uint8_t buffer[8] = {};
    DWORD got = 99;
    EXPECT_TRUE(ReadFile(handle, buffer, 0, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(ReadFile(handle, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(std::memcmp(buffer,
                          "\x02\x03"
                          "ABC",
                          5),
              0);
    CloseHandle(handle);

    EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Standard input is a descriptor, but not one this layer handed out.
    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(intptr_t{0}), buffer, 1, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(ReadFile, UnpluggedDeviceIsNotConnectedEvenThoughHidrawSaysEio) {
    FakeHidraw kernel;
    FakeHidDevice& device = kernel.Add(3);
    device.inputQueue.push_back({1, 2, 3});
    HANDLE handle = OpenExclusive("/dev/hidraw3");
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    uint8_t buffer[4] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(handle, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 3u);

    device.readErrno = EIO; // a transfer error on a device that is still there
    EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));

    kernel.Unplug("/dev/hidraw3");
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    }
    size_t reads = kernel.reads;
    EXPECT_TRUE(ReadFile(handle, buffer, 0, &got, nullptr));
    EXPECT_EQ(kernel.reads, reads) << "a zero-length read must not take a report off the queue";
    CloseHandle(handle);
    EXPECT_EQ(OpenExclusive("/dev/hidraw3"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

TEST(LocalAlloc, ZeroFilledBlocksAndBadFlags) {
    auto* block = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, 300));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(block[i], 0);
    EXPECT_EQ(LocalFree(block), nullptr);
    void* empty = LocalAlloc(LMEM_ZEROINIT, 0);
    EXPECT_NE(empty, nullptr);
    LocalFree(empty);
    EXPECT_EQ(LocalAlloc(0x2 /*LMEM_MOVEABLE*/, 8), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
