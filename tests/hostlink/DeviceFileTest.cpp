// CreateFileA, ReadFile, CloseHandle and LocalAlloc on real files and on fake hidraw nodes.
#include "FakeHidraw.h"
#include "hid/Hid.h"
#include "kernel32/Kernel32.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Share mode 0 is what makes the open exclusive. On success the caller owns the handle and must
// close it, or later opens of the same path in the test are refused.
HANDLE OpenExclusive(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// Owns a file on disk by its path, not by an open descriptor. The descriptor from mkstemp is
// closed in the constructor, so it cannot disturb tests that count on descriptor numbers or locks,
// and the destructor removes the file.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        // mkstemp writes the chosen name over the X's in place, so this has to be a writable array
        // and not a pointer to a literal.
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
    // Some errno values share one Windows number. EAGAIN maps to 32 like EBUSY, and on Linux
    // EWOULDBLOCK, which flock gives for a lock held elsewhere, is the same number as EAGAIN, so a
    // refused lock reads as a sharing violation.
    for (const auto& c : cases) {
        EXPECT_EQ(Win32ErrorFromErrno(c.error), c.win32) << "errno " << c.error;
    }
}

TEST(CreateFileA, ExclusiveOpenRefusesASecondOpenUntilClosed) {
    TempFile file("x");
    HANDLE first = OpenExclusive(file.Path());
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenExclusive(file.Path()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

    // Another process is refused by the lock.
    pid_t child = fork();
    // The child tells its result by exit status, since a failed expectation in it would not be
    // counted in the parent. It leaves through _exit so that no destructor runs there; TempFile's
    // would delete the file the parent still uses.
    if (child == 0) {
        _exit(OpenExclusive(file.Path()) == INVALID_HANDLE_VALUE &&
                      GetLastError() == ERROR_SHARING_VIOLATION
                  ? 0
                  : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WEXITSTATUS means something only after a normal exit, so WIFEXITED is tested first; a child
    // killed by a signal fails here too.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_TRUE(CloseHandle(first));
    HANDLE again = OpenExclusive(file.Path());
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(again));
    // A second close of the same handle must fail, not close whatever might hold the number by
    // then.
    EXPECT_FALSE(CloseHandle(again));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(CreateFileA, SharedOpensCoexist) {
    TempFile file("x");
    // Both opens name the same sharing. With share mode 0 in the place of this value the second
    // would be refused, as the test above shows.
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
    // The file exists and could be opened, so the failure can only come from the disposition,
    // which this layer refuses as an invalid parameter.
    EXPECT_EQ(
        CreateFileA(file.Path().c_str(), GENERIC_READ, 0, nullptr, 2 /*CREATE_ALWAYS*/, 0, nullptr),
        INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(ReadFile, ReadsWhatIsThereAndRefusesStrangers) {
    // The literal is split because A, B and C are hex digits and would otherwise be taken into the
    // \x03 escape. The explicit length of 5 counts two binary bytes and three letters.
    TempFile file(std::string("\x02\x03"
                              "ABC",
                              5));
    HANDLE handle = OpenExclusive(file.Path());
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    uint8_t buffer[8] = {};
    // Starts at a value no read here can give, so the zero-length read has to be seen storing 0.
    DWORD got = 99;
    EXPECT_TRUE(ReadFile(handle, buffer, 0, &got, nullptr));
    EXPECT_EQ(got, 0u);
    // Asking for 8 bytes of a 5-byte file succeeds with a count of 5; a short read is not an
    // error.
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

// EIO alone does not tell a failed transfer from a device that is gone. The test takes the handle
// through both, and expects ERROR_IO_DEVICE while the node is present and
// ERROR_DEVICE_NOT_CONNECTED once it is not.
TEST(ReadFile, UnpluggedDeviceIsNotConnectedEvenThoughHidrawSaysEio) {
    FakeHidraw kernel;
    FakeHidDevice& device = kernel.Add(3);
    device.descriptor = VendorDescriptor(2);
    device.inputQueue.push_back({1, 2, 3});
    HANDLE handle = OpenExclusive("/dev/hidraw3");
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    uint8_t buffer[4] = {};
    DWORD got = 0;
    ASSERT_TRUE(ReadFile(handle, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 3u);

    // The fake uses this up on one read. It is checked before the empty queue, which would
    // otherwise mark the device as unplugged.
    device.readErrno = EIO; // a transfer error on a device that is still there
    EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_DEVICE));

    kernel.Unplug("/dev/hidraw3");
    // Asked twice because a script may go on reading after the loss; the second answer must be the
    // same as the first.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &got, nullptr));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
    }
    // Taken just before the zero-length read, so the comparison below covers that one call. On a
    // device such a read fails, while on the plain file above it succeeds with a count of 0.
    size_t reads = kernel.reads;
    EXPECT_FALSE(ReadFile(handle, buffer, 0, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_USER_BUFFER));
    EXPECT_EQ(kernel.reads, reads) << "a zero-length read must not take a report off the queue";
    CloseHandle(handle);
    EXPECT_EQ(OpenExclusive("/dev/hidraw3"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
}

// The tests here rely on a handle's value being its descriptor number, which lets them close or
// reuse the descriptor without going through CloseHandle.
int DescriptorOf(HANDLE handle) {
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

// A script that closes a handle's descriptor itself (os.close) frees its number, and the kernel
// gives that number to the next file opened. The handle must then fail as an invalid one, and
// neither reading nor closing it may reach the other file.
TEST(HandleIdentity, AHandleWhoseNumberWentToAnotherFileIsInvalidAndClosesNothing) {
    TempFile mine("mine");
    TempFile theirs("theirs");
    HANDLE handle = OpenExclusive(mine.Path());
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Closes the real descriptor beneath the layer, which still has the handle on record.
    ASSERT_EQ(close(DescriptorOf(handle)), 0);
    int other = open(theirs.Path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_EQ(other, DescriptorOf(handle)) << "the kernel hands out the lowest free number";

    uint8_t buffer[8] = {};
    DWORD got = 0;
    EXPECT_FALSE(ReadFile(handle, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    CloseHandle(handle);
    char text[8] = {};
    // All 6 bytes must still be there: had ReadFile reached this descriptor, the file position
    // would have moved and fewer would come back.
    EXPECT_EQ(read(other, text, sizeof text), 6) << "the other file must still be open";
    EXPECT_STREQ(text, "theirs");
    close(other);

    // The claim on the first file went with its descriptor.
    HANDLE again = OpenExclusive(mine.Path());
    EXPECT_NE(again, INVALID_HANDLE_VALUE);
    CloseHandle(again);
}

TEST(HandleIdentity, ANumberReusedForTheSameDeviceByThisLayerIsANewHandle) {
    FakeHidraw kernel;
    kernel.Add(0).descriptor = VendorDescriptor(2);
    kernel.Device("/dev/hidraw0").inputQueue = {{1, 2, 3}};
    HANDLE first = OpenExclusive("/dev/hidraw0");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    ASSERT_EQ(kernel.Close(DescriptorOf(first)), 0); // behind the layer's back
    // The fake otherwise gives each open a new number, so the reuse that the real kernel would
    // bring about has to be asked for.
    kernel.reuseFd = DescriptorOf(first);
    HANDLE second = OpenExclusive("/dev/hidraw0");
    // Old and new handle have the same value, so the layer cannot tell them apart by number; what
    // it kept for the first must give way to the second.
    ASSERT_EQ(second, first);
    uint8_t buffer[4] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(second, buffer, sizeof buffer, &got, nullptr))
        << "the abandoned handle must not have closed the new one's descriptor";
    EXPECT_EQ(got, 3u);
    EXPECT_TRUE(CloseHandle(second));
}

TEST(HandleIdentity, AStaleHandleGivesUpItsDeviceToTheNextOpen) {
    FakeHidraw kernel;
    kernel.Add(0).vendor = 0xB464;
    kernel.Add(1).vendor = 0x1234;
    HANDLE stale = OpenExclusive("/dev/hidraw0");
    ASSERT_NE(stale, INVALID_HANDLE_VALUE);
    int number = DescriptorOf(stale);
    ASSERT_EQ(kernel.Close(number), 0);
    kernel.reuseFd = number;
    // Opened on the fake directly, so the layer has no part in it. The number now leads to a node
    // with another minor, and so another inode and device number in Fstat.
    ASSERT_EQ(kernel.Open("/dev/hidraw1", O_RDWR), number); // the script's own open

    HIDD_ATTRIBUTES attributes{};
    EXPECT_FALSE(HidD_GetAttributes(stale, &attributes));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    uint8_t report[9] = {5};
    EXPECT_FALSE(HidD_GetFeature(stale, report, sizeof report));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    // Taken after the two calls above and before the output report, so an equal count shows that
    // this report was refused before any request was made.
    size_t ioctls = kernel.ioctls.size();
    EXPECT_FALSE(HidD_SetOutputReport(stale, report, sizeof report));
    EXPECT_EQ(kernel.ioctls.size(), ioctls) << "nothing may reach the other file";

    // Opens although the stale handle was never closed: its claim on the node must not outlive its
    // descriptor.
    HANDLE fresh = OpenExclusive("/dev/hidraw0");
    ASSERT_NE(fresh, INVALID_HANDLE_VALUE);
    EXPECT_EQ(OpenExclusive("/dev/hidraw0"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    CloseHandle(stale);
    struct stat info {};
    EXPECT_EQ(kernel.Fstat(number, &info), 0) << "closing the stale handle closed the other file";
    // Still refused, because the claim now belongs to the fresh handle; closing the stale one may
    // not drop it by path alone.
    EXPECT_EQ(OpenExclusive("/dev/hidraw0"), INVALID_HANDLE_VALUE)
        << "closing the stale handle released the fresh one's claim";
    CloseHandle(fresh);
    HANDLE last = OpenExclusive("/dev/hidraw0");
    EXPECT_NE(last, INVALID_HANDLE_VALUE);
    CloseHandle(last);
    // This descriptor is the test's own, opened past the layer, so no CloseHandle gives it back.
    kernel.Close(number);
}

TEST(LocalAlloc, ZeroFilledBlocksAndBadFlags) {
    auto* block = static_cast<uint8_t*>(LocalAlloc(LMEM_ZEROINIT, 300));
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 300; ++i) {
        ASSERT_EQ(block[i], 0);
    }
    EXPECT_EQ(LocalFree(block), nullptr);
    // A request for zero bytes still gives a block that can be freed, so null is left to mean
    // failure.
    void* empty = LocalAlloc(LMEM_ZEROINIT, 0);
    EXPECT_NE(empty, nullptr);
    LocalFree(empty);
    EXPECT_EQ(LocalAlloc(0x2 /*LMEM_MOVEABLE*/, 8), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

} // namespace
