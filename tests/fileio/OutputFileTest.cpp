// fileio's writer under both policies: atomic replacement where the target is a regular file or
// absent, symlinks followed, devices and FIFOs written in place, and what each policy refuses.
#include "fileio/OutputFile.h"
#include "fileio/FileLock.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using fileio::OutputFile;
using fileio::OutputPolicy;
using fileio::OutputTarget;
using testsupport::ReadFile;

// A test's own folder, its files named as `folder / "name"`.
class Folder {
public:
    std::string operator/(const char* name) const { return m_dir.File(name); }
    std::vector<std::string> Names() const { return testsupport::Names(m_dir.Path()); }

private:
    testsupport::TempDir m_dir;
};

OutputTarget Resolved(const std::string& path, OutputPolicy policy) {
    auto target = fileio::ResolveOutput(path, policy);
    if (!target) {
        ADD_FAILURE() << target.Failure().text;
        return {};
    }
    return *target;
}

// Writes `text` through the writer; an error line or "".
std::string WriteThrough(const std::string& path, OutputPolicy policy, const std::string& text) {
    auto begun = OutputFile::Begin(Resolved(path, policy));
    if (!begun) {
        return begun.Failure().text;
    }
    fileio::Expected<void> written = begun->Write(text.data(), text.size());
    if (written) {
        written = begun->Finish();
    }
    return written ? "" : written.Failure().text;
}

TEST(OutputFile, RegularFileIsReplacedKeepingItsMode) {
    Folder folder;
    std::ofstream(folder / "image.bin") << "old";
    ASSERT_EQ(::chmod((folder / "image.bin").c_str(), 0604), 0);
    fs::create_hard_link(folder / "image.bin", folder / "second-name.bin");
    for (const OutputPolicy policy : {OutputPolicy::Export, OutputPolicy::FlashFile}) {
        EXPECT_EQ(WriteThrough(folder / "image.bin", policy, "new"), "");
        EXPECT_EQ(ReadFile(folder / "image.bin"), "new");
        struct stat status {};
        ASSERT_EQ(::stat((folder / "image.bin").c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0604u);
        EXPECT_EQ(status.st_uid, ::geteuid());
    }
    EXPECT_EQ(ReadFile(folder / "second-name.bin"), "old") << "replaced by rename, not in place";
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"image.bin", "second-name.bin"}));
}

TEST(OutputFile, NewFileGetsTheUmasksMode) {
    Folder folder;
    const mode_t old = ::umask(027);
    EXPECT_EQ(WriteThrough(folder / "new.bin", OutputPolicy::Export, "x"), "");
    ::umask(old);
    struct stat status {};
    ASSERT_EQ(::stat((folder / "new.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
}

TEST(OutputFile, SymlinksAreFollowedToTheFileTheyName) {
    Folder folder;
    fs::create_directory(folder / "store");
    std::ofstream(folder / "store/image.bin") << "old";
    fs::create_symlink("store/image.bin", folder / "link");
    fs::create_symlink("link", folder / "link-to-link");
    fs::create_symlink(folder / "store/absent.bin", folder / "dangling");
    EXPECT_EQ(WriteThrough(folder / "link-to-link", OutputPolicy::Export, "new"), "");
    EXPECT_EQ(ReadFile(folder / "store/image.bin"), "new");
    EXPECT_TRUE(fs::is_symlink(folder / "link"));
    EXPECT_TRUE(fs::is_symlink(folder / "link-to-link"));
    EXPECT_EQ(WriteThrough(folder / "dangling", OutputPolicy::FlashFile, "made"), "");
    EXPECT_EQ(ReadFile(folder / "store/absent.bin"), "made");
    fs::create_symlink("loop-b", folder / "loop-a");
    fs::create_symlink("loop-a", folder / "loop-b");
    EXPECT_FALSE(fileio::ResolveOutput(folder / "loop-a", OutputPolicy::Export));
}

TEST(OutputFile, DevicesAndFifosAreWrittenInPlaceOnlyForExport) {
    Folder folder;
    ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
    fs::create_directory(folder / "folder");
    const struct {
        std::string path;
        bool exportInPlace; // false: refused for export too
    } cases[] = {
        {"/dev/null", true},
        {folder / "fifo", true},
        {"/dev/stdout", true},
        {folder / "folder", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto asExport = fileio::ResolveOutput(c.path, OutputPolicy::Export);
        ASSERT_EQ(static_cast<bool>(asExport), c.exportInPlace);
        if (c.exportInPlace) {
            EXPECT_TRUE(asExport->inPlace);
        }
        const auto asFlash = fileio::ResolveOutput(c.path, OutputPolicy::FlashFile);
        ASSERT_FALSE(asFlash);
        EXPECT_NE(asFlash.Failure().text.find("not a regular file"), std::string::npos);
    }
    // The FIFO's reader gets what was written, and the FIFO stays.
    std::string got;
    std::thread reader([&] { got = ReadFile(folder / "fifo"); });
    EXPECT_EQ(WriteThrough(folder / "fifo", OutputPolicy::Export, "through the fifo"), "");
    reader.join();
    EXPECT_EQ(got, "through the fifo");
    EXPECT_EQ(fs::status(folder / "fifo").type(), fs::file_type::fifo);
    EXPECT_EQ(WriteThrough("/dev/null", OutputPolicy::Export, "gone"), "");
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
}

TEST(OutputFile, UnfinishedOrFailedWritesLeaveTheOldFileAndNoTemporary) {
    Folder folder;
    std::ofstream(folder / "image.bin") << "old";
    {
        auto begun = OutputFile::Begin(Resolved(folder / "image.bin", OutputPolicy::Export));
        ASSERT_TRUE(begun);
        EXPECT_TRUE(begun->Write("half", 4));
        const std::vector<std::string> names = folder.Names();
        ASSERT_EQ(names.size(), 2u); // the temporary beside it, hidden from a listing
        EXPECT_EQ(names[0].rfind(".image.bin.", 0), 0u) << names[0];
    }
    EXPECT_EQ(ReadFile(folder / "image.bin"), "old");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"image.bin"});

    const std::string error = WriteThrough("/dev/full", OutputPolicy::Export, "x");
    EXPECT_NE(error.find("\"/dev/full\""), std::string::npos) << error;
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    // A path with a newline stays one line.
    const std::string missing = WriteThrough(folder / "no\nfolder/x", OutputPolicy::Export, "x");
    EXPECT_EQ(missing.find('\n'), std::string::npos) << missing;
    EXPECT_NE(missing.find("no\\nfolder"), std::string::npos) << missing;
}

// A file that cannot grow (a full disk; here the size limit): the line names the file the user
// asked for, not the temporary one that is gone by the time it is read.
TEST(OutputFile, AFailedWriteNamesTheTargetNotTheTemporary) {
    Folder folder;
    std::ofstream(folder / "image.bin") << "old";
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // Small writes go through the cache, large ones around it: both fail the same way.
    for (const std::size_t size : {std::size_t{8192}, std::size_t{3} << 20}) {
        const std::string error =
            WriteThrough(folder / "image.bin", OutputPolicy::Export, std::string(size, 'x'));
        EXPECT_NE(error.find("cannot write \"" + folder / "image.bin" + "\":"), std::string::npos)
            << size << ": " << error;
        EXPECT_EQ(ReadFile(folder / "image.bin"), "old") << size;
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"image.bin"}) << size;
    }
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
}

// How many of a file's pages the page cache holds.
size_t CachedPages(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return 0;
    }
    const auto length = static_cast<size_t>(st.st_size);
    void* map = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) {
        ADD_FAILURE() << "cannot map " << path;
        return 0;
    }
    const auto page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((length + page - 1) / page);
    EXPECT_EQ(::mincore(map, length, resident.data()), 0);
    ::munmap(map, length);
    return static_cast<size_t>(std::count_if(resident.begin(), resident.end(),
                                             [](unsigned char r) { return (r & 1) != 0; }));
}

// Whether `folder`'s file system has a disk to write to around its cache.
bool TakesUncachedWrites(const std::string& folder) {
    struct statfs fs {};
    if (::statfs(folder.c_str(), &fs) != 0 || fs.f_type == TMPFS_MAGIC ||
        fs.f_type == RAMFS_MAGIC) {
        return false;
    }
    const std::string probe = folder + "/probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_DIRECT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return false;
    }
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
}

// The writer's pieces land where they belong whatever their sizes and alignment (a large write
// goes around the page cache in aligned chunks, its unaligned rest and small writes through it),
// and a large write leaves the cache as it found it: a flash file written at the end of every
// emulated run would otherwise take its 16 MiB of fresh cache pages each time.
TEST(OutputFile, LargeWritesArriveWholeAndBypassThePageCache) {
    struct Case {
        const char* name;
        std::vector<size_t> pieces;
        size_t sourceOffset; // where in an aligned buffer the data start
    };
    const size_t mib = size_t{1} << 20;
    const Case cases[] = {
        {"one 16 MiB flash", {16 * mib}, 0},
        {"a small header, then a large piece at an unaligned offset", {7, 2 * mib}, 0},
        {"a large piece with an unaligned rest, then more", {mib + 1000, 3 * mib, 5}, 0},
        {"from an unaligned source", {3 * mib + 5}, 1},
        {"just under the size that goes around the cache", {mib - 1}, 0},
    };
    Folder folder;
    const std::string path = folder / "image.bin";
    const bool uncached = TakesUncachedWrites(fs::path(path).parent_path().string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t total = 0;
        for (size_t piece : c.pieces) {
            total += piece;
        }
        std::vector<unsigned char> buffer(total + c.sourceOffset + 4096);
        auto* aligned = reinterpret_cast<unsigned char*>(
            (reinterpret_cast<uintptr_t>(buffer.data()) + 4095) / 4096 * 4096);
        unsigned char* data = aligned + c.sourceOffset;
        uint32_t state = 905;
        for (size_t i = 0; i < total; ++i) {
            state = state * 1664525u + 1013904223u;
            data[i] = static_cast<unsigned char>(state >> 24);
        }

        auto begun = OutputFile::Begin(Resolved(path, OutputPolicy::FlashFile));
        ASSERT_TRUE(begun) << begun.Failure().text;
        size_t at = 0;
        for (size_t piece : c.pieces) {
            auto written = begun->Write(data + at, piece);
            ASSERT_TRUE(written) << written.Failure().text;
            at += piece;
        }
        auto finished = begun->Finish();
        ASSERT_TRUE(finished) << finished.Failure().text;

        const std::string contents = ReadFile(path);
        ASSERT_EQ(contents.size(), total);
        EXPECT_TRUE(std::equal(contents.begin(), contents.end(), data, [](char a, unsigned char b) {
            return static_cast<unsigned char>(a) == b;
        }));
    }

    if (!uncached) {
        GTEST_SKIP() << "this folder's file system writes only through its cache";
    }
    // A fresh file: the ones above were read back, which fills the cache.
    std::vector<unsigned char> flash(16 * mib, 0x5A);
    auto begun = OutputFile::Begin(Resolved(path, OutputPolicy::FlashFile));
    ASSERT_TRUE(begun);
    ASSERT_TRUE(begun->Write(flash.data(), flash.size()));
    ASSERT_TRUE(begun->Finish());
    EXPECT_LT(CachedPages(path), 16 * mib / 4096 / 16) << "of " << 16 * mib / 4096 << " pages";
}

TEST(FileLock, OneHolderAtATimeAndTheCompanionStays) {
    Folder folder;
    const std::string path = folder / "flash.bin";
    {
        auto first = fileio::FileLock::Acquire(path);
        ASSERT_TRUE(first);
        auto second = fileio::FileLock::Acquire(path);
        ASSERT_FALSE(second);
        EXPECT_NE(second.Failure().text.find("flash.bin.lock"), std::string::npos);
    }
    EXPECT_TRUE(fileio::FileLock::Acquire(path));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"flash.bin.lock"});
}

} // namespace
