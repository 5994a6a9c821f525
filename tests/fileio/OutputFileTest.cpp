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
#include <sys/resource.h>
#include <sys/stat.h>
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
    const std::string error =
        WriteThrough(folder / "image.bin", OutputPolicy::Export, std::string(8192, 'x'));
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_NE(error.find("cannot write \"" + folder / "image.bin" + "\":"), std::string::npos)
        << error;
    EXPECT_EQ(ReadFile(folder / "image.bin"), "old");
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"image.bin"});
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
