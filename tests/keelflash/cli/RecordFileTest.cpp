// --record's file: what it accepts and refuses at once, and how a line is appended so that it is
// whole or absent and never runs on from a fragment an earlier writer left.
#include "cli/record/UpgradeRecord.h"
#include "support/FileText.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace cli;

namespace {

namespace fs = std::filesystem;
using testsupport::Lines;
using testsupport::ReadFile;
using testsupport::TempDir;

RunRecord ARecord(const std::string& device) {
    RunRecord record;
    record.device = device;
    record.serial = "KF-A";
    record.vendor = 0xB464;
    record.product = 1;
    record.package = {"p.hex", "aa", "bb"};
    record.end = {RunOutcome::Failed, 2266, 2, 5, 1500, true};
    record.exitStatus = 5;
    return record;
}

class RecordFileTest : public ::testing::Test {
protected:
    TempDir m_folder;
    const fs::path m_dir = m_folder.Path();
};

TEST_F(RecordFileTest, AFolderAndAFifoWithoutAReaderAreRefusedAtOnce) {
    fs::create_directory(m_dir / "folder");
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0644), 0);
    const struct {
        fs::path path;
        const char* said;
    } cases[] = {
        {m_dir / "folder", "folder"},
        {m_dir / "fifo", "no process reads"},
        {m_dir / "no-such-folder" / "record", "No such file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        RecordFile file;
        const fileio::Expected<void> opened = file.Open(c.path.string());
        ASSERT_FALSE(opened);
        const std::string& error = opened.Failure().text;
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << "one line";
        EXPECT_FALSE(file.IsOpen());
    }
}

TEST_F(RecordFileTest, AFifoWithAReaderAndACharacterDeviceAreTaken) {
    ASSERT_EQ(::mkfifo((m_dir / "fifo").c_str(), 0644), 0);
    const int reader = ::open((m_dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    {
        RecordFile file;
        ASSERT_TRUE(file.Open((m_dir / "fifo").string()));
        // Blocking again once open: a reader that is slow holds the line, it does not lose it.
        EXPECT_EQ(::fcntl(file.Fd(), F_GETFL) & O_NONBLOCK, 0);
        EXPECT_TRUE(file.Append(ARecord("usb@1-1")));
    }
    char text[4096];
    const ssize_t got = ::read(reader, text, sizeof text);
    ASSERT_GT(got, 0);
    EXPECT_EQ(nlohmann::json::parse(std::string(text, static_cast<size_t>(got)))["device"],
              "usb@1-1");
    ::close(reader);

    RecordFile device;
    ASSERT_TRUE(device.Open("/dev/null"));
    EXPECT_TRUE(device.Append(ARecord("usb@1-1")));
    EXPECT_FALSE(device.Failed());
}

// A file that ends in a fragment (an older writer's crash) gets a line end first; a line cut
// short (a full disk, here the file size limit) is taken back whole; a device that takes nothing
// fails the append. Every complete line parses.
TEST_F(RecordFileTest, ALineIsWholeOrAbsent) {
    const std::string fragment = R"({"started":"2026-12-20T18:26:56.000Z","ended")";
    const struct {
        const char* name;
        std::string before;      // the file's bytes before the append
        rlim_t room;             // bytes the file may grow by; 0: no limit
        bool appended;           // the append succeeds
        std::string beforeAfter; // what is left of `before` in front of the new line
    } cases[] = {
        {"an empty file", "", 0, true, ""},
        {"after a whole line", "{}\n", 0, true, "{}\n"},
        {"after a fragment", fragment, 0, true, fragment + "\n"},
        {"cut short", "{}\n", 40, false, "{}\n"},
        {"cut short after a fragment", fragment, 40, false, fragment},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = m_dir / c.name;
        std::ofstream(path, std::ios::binary) << c.before;
        RecordFile file;
        ASSERT_TRUE(file.Open(path.string()));
        rlimit old{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
        if (c.room != 0) {
            rlimit limit = old;
            limit.rlim_cur = c.before.size() + c.room;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        const bool appended = file.Append(ARecord("usb@1-1"));
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldSignal);
        EXPECT_EQ(appended, c.appended);
        EXPECT_EQ(file.Failed(), !c.appended);
        const std::string after = ReadFile(path);
        if (!c.appended) {
            EXPECT_EQ(after, c.beforeAfter) << "nothing of the cut line is left";
            continue;
        }
        ASSERT_EQ(after.compare(0, c.beforeAfter.size(), c.beforeAfter), 0) << after;
        const std::string added = after.substr(c.beforeAfter.size());
        ASSERT_FALSE(added.empty());
        EXPECT_EQ(added.back(), '\n');
        EXPECT_EQ(nlohmann::json::parse(added)["device"], "usb@1-1");
        EXPECT_EQ(Lines(after).size(), Lines(c.beforeAfter).size() + 1);
    }

    RecordFile full;
    ASSERT_TRUE(full.Open("/dev/full"));
    EXPECT_FALSE(full.Append(ARecord("usb@1-1")));
    EXPECT_TRUE(full.Failed());
}

// The fields a supervisor hands down come back as they were, also texts that JSON must escape.
TEST(RecordSeed, RoundTripsTheFieldsKnownBeforeTheRun) {
    RunRecord record = ARecord("emulator:/tmp/a \"b\"\t\n.bin");
    record.serial = "序列\x01";
    record.package.sha256OfWholeFile = false;
    record.package.bytesRead = 1ull << 40;
    RunRecord back;
    ASSERT_TRUE(RecordFromSeed(RecordSeed(record), back));
    EXPECT_EQ(back.device, record.device);
    EXPECT_EQ(back.serial, record.serial);
    EXPECT_EQ(back.vendor, record.vendor);
    EXPECT_EQ(back.product, record.product);
    EXPECT_EQ(back.package.path, record.package.path);
    EXPECT_EQ(back.package.sha256, record.package.sha256);
    EXPECT_EQ(back.package.sentSha256, record.package.sentSha256);
    EXPECT_EQ(back.package.sha256OfWholeFile, false);
    EXPECT_EQ(back.package.bytesRead, record.package.bytesRead);
    for (const char* bad : {"", "{", "[]", R"({"device":"x"})", R"({"device":1})"}) {
        EXPECT_FALSE(RecordFromSeed(bad, back)) << bad;
    }
}

} // namespace
