// keelflash-cli upgrade and devices as processes, on the emulator: packages written here, the
// emulated flash read back from its file, exit statuses from the command line's table. Tests
// named RealTime* run a whole upgrade with real pauses (about 38 s) and carry the realtime label.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr size_t FLASH_BYTES = 16 * 1024 * 1024;
constexpr size_t BLOCK = 4096;
const std::string SUCCEEDED = "升级成功";
const std::string FAILED = "升级失败,请重新升级";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string LastLine(const std::string& text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == '\n')
        trimmed.pop_back();
    const size_t newline = trimmed.rfind('\n');
    return newline == std::string::npos ? trimmed : trimmed.substr(newline + 1);
}

// An Intel HEX package of the given device bytes, in 32-byte records with extended linear
// address records where the upper address changes.
void WritePackage(const fs::path& path, const std::map<uint32_t, uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    auto record = [&](uint16_t address, uint8_t type, const std::vector<uint8_t>& data) {
        std::vector<uint8_t> all = {static_cast<uint8_t>(data.size()),
                                    static_cast<uint8_t>(address >> 8),
                                    static_cast<uint8_t>(address), type};
        all.insert(all.end(), data.begin(), data.end());
        uint8_t sum = 0;
        char hex[3];
        out << ':';
        for (uint8_t b : all) {
            sum = static_cast<uint8_t>(sum + b);
            std::snprintf(hex, sizeof hex, "%02X", b);
            out << hex;
        }
        std::snprintf(hex, sizeof hex, "%02X", static_cast<uint8_t>(-sum));
        out << hex << "\r\n";
    };
    int64_t upper = -1;
    auto it = bytes.begin();
    while (it != bytes.end()) {
        const uint32_t start = it->first;
        if (static_cast<int64_t>(start >> 16) != upper) {
            upper = start >> 16;
            record(0, 4, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
        }
        std::vector<uint8_t> data;
        uint32_t next = start;
        while (it != bytes.end() && it->first == next && data.size() < 32 &&
               (next >> 16) == upper) {
            data.push_back(it->second);
            ++it;
            ++next;
        }
        record(static_cast<uint16_t>(start), 0, data);
    }
    record(0, 1, {});
}

struct Outcome {
    int status = -1;
    std::string out, err;
};

class CliUpgrade : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/keelflash-link-cli-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    // Starts keelflash-cli with `args` and the environment changes (an empty value unsets).
    pid_t Start(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env) {
        std::map<std::string, std::string> all;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            const size_t eq = entry.find('=');
            all[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
        }
        for (const auto& [name, value] : env) {
            if (value.empty())
                all.erase(name);
            else
                all[name] = value;
        }
        std::vector<std::string> envText;
        for (const auto& [name, value] : all)
            envText.push_back(name + "=" + value);
        std::vector<char*> envp, argv;
        for (auto& e : envText)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<std::string> argText = {KEELFLASH_CLI};
        argText.insert(argText.end(), args.begin(), args.end());
        for (auto& a : argText)
            argv.push_back(a.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, (dir / "stdout").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 2, (dir / "stderr").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, KEELFLASH_CLI, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    Outcome Wait(pid_t pid) {
        Outcome outcome;
        int status = 0;
        EXPECT_EQ(waitpid(pid, &status, 0), pid);
        outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        outcome.out = ReadFile(dir / "stdout");
        outcome.err = ReadFile(dir / "stderr");
        return outcome;
    }

    Outcome Run(const std::vector<std::string>& args,
                const std::map<std::string, std::string>& env) {
        return Wait(Start(args, env));
    }

    std::map<std::string, std::string> Emulator(const std::string& faults = "") {
        return {{"ORVUSB_DEVICE", "usb:not-a-setting"}, // --device must win over it
                {"ORVUSB_EMULATOR_FLASH", (dir / "flash.bin").string()},
                {"ORVUSB_EMULATOR_FAULTS", faults}};
    }

    std::string Flash() { return ReadFile(dir / "flash.bin"); }

    fs::path dir;
};

// Scattered data: whole blocks, a block's last byte, a short run across a 64 KiB boundary, and
// data in blocks 3767 and 4095 that an upgrade never sends.
std::map<uint32_t, uint8_t> ScatteredBytes() {
    std::map<uint32_t, uint8_t> bytes;
    auto put = [&](uint32_t from, uint32_t count) {
        for (uint32_t a = from; a < from + count; ++a)
            bytes[a] = static_cast<uint8_t>(a * 7 + (a >> 12));
    };
    put(0, BLOCK);
    put(2 * BLOCK - 1, 1);
    put(0x10000 - 20, 40);
    put(1500 * BLOCK + 100, 300);
    put(3766 * BLOCK, BLOCK);
    put(3767 * BLOCK, 64);
    put(4095 * BLOCK + 4000, 96);
    return bytes;
}

TEST_F(CliUpgrade, RealTimeScatteredPackageEndsUpInTheEmulatedFlash) {
    const auto bytes = ScatteredBytes();
    WritePackage(dir / "package.hex", bytes);
    const Outcome r =
        Run({"upgrade", (dir / "package.hex").string(), "--device", "emulator"}, Emulator());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), SUCCEEDED);
    EXPECT_NE(r.err.find("upgrade: 100%"), std::string::npos) << r.err;

    const std::string flash = Flash();
    ASSERT_EQ(flash.size(), FLASH_BYTES);
    for (size_t a = 0; a < FLASH_BYTES; ++a) {
        auto it = bytes.find(static_cast<uint32_t>(a));
        const uint8_t expected = it != bytes.end() && a < 3767 * BLOCK ? it->second : 0xFF;
        ASSERT_EQ(static_cast<uint8_t>(flash[a]), expected) << "address " << a;
    }
}

TEST_F(CliUpgrade, RealTimeBlockFailingSixTimesEndsTheRunThere) {
    const auto bytes = ScatteredBytes();
    WritePackage(dir / "package.hex", bytes);
    const Outcome r = Run({"upgrade", (dir / "package.hex").string(), "--device", "emulator"},
                          Emulator("shortframe@1500x6"));
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(LastLine(r.out), FAILED);
    EXPECT_NE(r.err.find("after 2266 of 3767 blocks"), std::string::npos) << r.err;

    const std::string flash = Flash();
    ASSERT_EQ(flash.size(), FLASH_BYTES);
    EXPECT_EQ(static_cast<uint8_t>(flash[3766 * BLOCK + 5]), bytes.at(3766 * BLOCK + 5));
    EXPECT_EQ(flash.substr(0, 1501 * BLOCK), std::string(1501 * BLOCK, '\xFF'));
}

TEST_F(CliUpgrade, FailureAtTheFirstBlockSendsNothingElse) {
    WritePackage(dir / "package.hex", {{3766 * BLOCK, 0x12}, {0, 0x34}});
    const Outcome r = Run({"upgrade", (dir / "package.hex").string(), "--device", "emulator"},
                          Emulator("shortframe@3766x6"));
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(LastLine(r.out), FAILED);
    EXPECT_EQ(Flash(), std::string(FLASH_BYTES, '\xFF'));
}

TEST_F(CliUpgrade, RefusesBeforeTheRunWhenPackageOrDeviceCannotBeUsed) {
    WritePackage(dir / "package.hex", {{0, 0x34}});
    std::ofstream(dir / "damaged.hex") << ":10000000\r\n";
    const std::string package = (dir / "package.hex").string();
    struct Case {
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
        int status;
        const char* said; // on standard error
    };
    const Case cases[] = {
        {{"upgrade", (dir / "missing.hex").string(), "--device", "emulator"}, {}, 2, "cannot open"},
        {{"upgrade", (dir / "damaged.hex").string(), "--device", "emulator"}, {}, 3, "damaged"},
        {{"upgrade", package, "--device", "usb:xyz"}, {}, 6, "cannot use the device"},
        {{"upgrade", package}, {{"ORVUSB_DEVICE", "usb:xyz"}}, 6, "cannot use the device"},
        {{"upgrade", package, "--device", "emulator"},
         {{"ORVUSB_EMULATOR_FAULTS", "nosuchfault@1"}},
         6,
         "cannot use the device"},
        {{"devices", "--device", "usb:xyz"}, {}, 6, "keelflash-cli: "},
        {{"upgrade", "--no-such-option"}, {}, 1, "keelflash-cli: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const Outcome r = Run(c.args, c.env);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(dir / "flash.bin"));
    }
}

bool WaitForText(const fs::path& file, const std::string& text, std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (ReadFile(file).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

TEST_F(CliUpgrade, FirstInterruptOnlyWarnsAndASecondStops) {
    WritePackage(dir / "package.hex", {{0, 0x34}});
    const pid_t pid =
        Start({"upgrade", (dir / "package.hex").string(), "--device", "emulator"}, Emulator());
    ASSERT_TRUE(WaitForText(dir / "stderr", "upgrade: 1%", std::chrono::seconds(30)));
    kill(pid, SIGINT);
    ASSERT_TRUE(WaitForText(dir / "stderr", "half-written", std::chrono::seconds(10)));
    EXPECT_TRUE(WaitForText(dir / "stderr", "upgrade: 3%", std::chrono::seconds(10)))
        << "the run goes on after the first interrupt";
    kill(pid, SIGTERM);
    const Outcome r = Wait(pid);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(LastLine(r.out), FAILED);
    EXPECT_EQ(r.err.find("upgrade: 50%"), std::string::npos) << "stopped long before the end";
    EXPECT_NE(r.err.find("stopping;"), std::string::npos) << r.err;
}

} // namespace
