// Inside the VM: the frame exchange and both device commands through OrvUSBDevAdv's libusb
// backend (ORVUSB_DEVICE=usb), the kernel's USB core and dummy_hcd, into keelflash-gadget with
// each fault kind of the emulator's fault list. Every case starts a fresh gadget.
#include "link/DeviceCommands.h"
#include "link/FrameExchange.h"
#include "orvusb/OrvUSBDevAdvExt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr std::size_t BLOCK = 4096;

std::array<std::uint8_t, BLOCK> BlockData(std::uint8_t seed) {
    std::array<std::uint8_t, BLOCK> data{};
    for (std::size_t i = 0; i < BLOCK; ++i) {
        data[i] = static_cast<std::uint8_t>(seed * 31 + i * 7);
    }
    return data;
}

// One gadget process with a fault list and a flash file, stopped (keeping its flash) on Stop().
class Gadget {
public:
    Gadget(const std::string& dir, const std::string& faults) : m_dir(dir) {
        m_ready = m_dir + "/ready";
        m_flash = m_dir + "/flash.bin";
        ::unlink(m_ready.c_str());
        ::setenv("ORVUSB_EMULATOR_FAULTS", faults.c_str(), 1);
        ::setenv("ORVUSB_EMULATOR_FLASH", m_flash.c_str(), 1);
        const char* argv[] = {KEELFLASH_GADGET, "--name",  "kf-exchange",   "--serial",
                              "KF-X",           "--ready", m_ready.c_str(), nullptr};
        if (::posix_spawn(&m_pid, KEELFLASH_GADGET, nullptr, nullptr, const_cast<char**>(argv),
                          environ) != 0) {
            m_pid = -1;
        }
        ::unsetenv("ORVUSB_EMULATOR_FAULTS");
        ::unsetenv("ORVUSB_EMULATOR_FLASH");
        for (int i = 0; i < 400 && m_pid > 0 && ::access(m_ready.c_str(), F_OK) != 0; ++i) {
            ::usleep(25000);
        }
    }
    ~Gadget() { Stop(); }
    bool Ready() const { return m_pid > 0 && ::access(m_ready.c_str(), F_OK) == 0; }
    void Stop() {
        if (m_pid > 0) {
            // A stop that lands between the gadget's look at its stop flag and its next blocking
            // read is lost in that read: sent again every half second until the gadget ends.
            int status = 0;
            for (int i = 0; ::waitpid(m_pid, &status, WNOHANG) == 0; ++i) {
                if (i % 5 == 0) {
                    ::kill(m_pid, SIGTERM);
                }
                ::usleep(100000);
            }
            m_pid = -1;
        }
    }
    // Block `block` of the flash the gadget kept (after Stop).
    std::vector<std::uint8_t> StoredBlock(unsigned block) const {
        std::ifstream file(m_flash, std::ios::binary);
        std::vector<std::uint8_t> bytes(BLOCK, 0xFF);
        if (file.seekg(static_cast<std::streamoff>(block) * BLOCK)) {
            file.read(reinterpret_cast<char*>(bytes.data()), BLOCK);
        }
        return bytes;
    }

private:
    std::string m_dir, m_ready, m_flash;
    pid_t m_pid = -1;
};

class UsbExchange : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/usb-exchange.XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_dir = pattern;
        ::setenv("ORVUSB_DEVICE", "usb", 1);
    }
    void TearDown() override {
        m_gadget.reset();
        OrvUSBAdvExt_Reset();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    void Start(const std::string& faults) {
        m_gadget.emplace(m_dir, faults);
        ASSERT_TRUE(m_gadget->Ready()) << "the gadget did not come up";
        // A new device each case: let the library look for it afresh.
        OrvUSBAdvExt_Reset();
        char reason[ORVUSB_EXT_REASON_SIZE] = {};
        ASSERT_EQ(OrvUSBAdvExt_Probe(reason, sizeof reason), ORVUSB_EXT_OK) << reason;
        std::printf("# %s: %s\n", faults.c_str(), reason);
    }
    // A block-write frame for `block` in g_txFrame, as WriteFlashBlock builds it, summed and sent.
    LinkStatus SendBlockFrame(unsigned block, const std::array<std::uint8_t, BLOCK>& data) {
        g_txFrame[0] = CMD_WRITE_BLOCK;
        g_txFrame[1] = static_cast<std::uint8_t>(block >> 8);
        g_txFrame[2] = static_cast<std::uint8_t>(block);
        std::memcpy(g_txFrame + 3, data.data(), BLOCK);
        return SendSummedFrame(4099, COMMAND_TIMEOUT_MS);
    }
    bool Stored(unsigned block, const std::array<std::uint8_t, BLOCK>& data) {
        m_gadget->Stop();
        const auto stored = m_gadget->StoredBlock(block);
        return std::equal(stored.begin(), stored.end(), data.begin());
    }

    std::string m_dir;
    std::optional<Gadget> m_gadget;
};

struct FaultCase {
    const char* faults;
    LinkStatus summed; // SendSummedFrame of a block frame, first exchange
    bool stored;       // the device kept the block
};

class UsbFault : public UsbExchange, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(UsbFault, FirstExchangeGivesItsStatusAndTheNextOneGoesThrough) {
    const FaultCase& c = GetParam();
    Start(c.faults);
    const auto data = BlockData(7);
    EXPECT_EQ(SendBlockFrame(7, data), c.summed) << c.faults;
    // The fault was a one-off: the device and the library must be back in step.
    const auto next = BlockData(8);
    EXPECT_EQ(WriteFlashBlock(8, next.data()), LINK_OK) << "exchange after " << c.faults;
    EXPECT_EQ(Stored(7, data), c.stored) << c.faults;
    EXPECT_TRUE(Stored(8, next));
}

INSTANTIATE_TEST_SUITE_P(
    EachKind, UsbFault,
    ::testing::Values(
        FaultCase{"", LINK_OK, true}, FaultCase{"nohdr@#1", LINK_HEADER_FAILED, false},
        FaultCase{"noack@#1", LINK_NO_ACK, false}, FaultCase{"refuse@#1", LINK_ACK_REFUSED, false},
        FaultCase{"timeout@#1", LINK_NO_ACK, false},
        FaultCase{"shortframe@#1", LINK_PAYLOAD_FAILED, false},
        FaultCase{"shortframe@7", LINK_PAYLOAD_FAILED, false},
        FaultCase{"shortecho@#1", LINK_ECHO_BAD, true}, FaultCase{"badsum@7", LINK_ECHO_BAD, true},
        // Only the comparison with the frame catches it: the sum test passes.
        FaultCase{"mismatch@#1", LINK_OK, true}),
    [](const ::testing::TestParamInfo<FaultCase>& param) {
        std::string name = *param.param.faults ? param.param.faults : "none";
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return name;
    });

TEST_F(UsbExchange, MismatchFailsTheBlockWrite) {
    Start("mismatch@#1");
    const auto data = BlockData(3);
    EXPECT_EQ(WriteFlashBlock(3, data.data()), LINK_ECHO_BAD);
}

TEST_F(UsbExchange, TimeoutWaitsForTheHostsTimeoutAndNoAckDoesNot) {
    const auto data = BlockData(1);
    for (const char* faults : {"noack@#1", "timeout@#1"}) {
        Start(faults);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(SendBlockFrame(1, data), LINK_NO_ACK) << faults;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - started);
        // The acknowledgement read waits 1000 ms; a zero-length answer ends it at once.
        if (std::string(faults) == "timeout@#1") {
            EXPECT_GE(waited.count(), 900) << faults;
        } else {
            EXPECT_LT(waited.count(), 900) << faults;
        }
        m_gadget.reset();
    }
}

TEST_F(UsbExchange, FinishingCommandAndItsFaults) {
    Start("refuse@finish,badsum@finish");
    EXPECT_EQ(FinishUpgrade(), LINK_ACK_REFUSED);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(FinishUpgrade(), LINK_ECHO_BAD);
    // A gadget starved past the echo's 1000 ms (a VM on a busy machine) sends the bad echo
    // after the wait has ended; it stays queued, and the next finish reads it first.
    if (std::chrono::steady_clock::now() - started >= std::chrono::milliseconds(900)) {
        EXPECT_EQ(FinishUpgrade(), LINK_ECHO_BAD) << "the late echo";
    }
    EXPECT_EQ(FinishUpgrade(), LINK_OK);
    // The finishing echo is the frame: 0x88 0x00 and its sum.
    EXPECT_EQ(g_rxFrame[0], 0x88);
    EXPECT_EQ(g_rxFrame[1], 0x00);
    EXPECT_EQ(g_rxFrame[2], 0x88);
}

TEST_F(UsbExchange, UnpluggedDeviceFailsEveryCallAtOnce) {
    Start("unplug@#2");
    const auto data = BlockData(2);
    EXPECT_EQ(WriteFlashBlock(2, data.data()), LINK_OK);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SendBlockFrame(2, data), LINK_HEADER_FAILED);
    EXPECT_EQ(SendBlockFrame(2, data), LINK_HEADER_FAILED);
    EXPECT_EQ(FinishUpgrade(), LINK_HEADER_FAILED);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - started);
    EXPECT_LT(waited.count(), 3000) << "calls on a device that is gone must not wait";
    EXPECT_TRUE(Stored(2, data));
}

TEST_F(UsbExchange, BlockTargetedFaultHitsOnlyThatBlock) {
    Start("shortecho@9x2");
    const auto nine = BlockData(9);
    const auto ten = BlockData(10);
    EXPECT_EQ(WriteFlashBlock(10, ten.data()), LINK_OK);
    EXPECT_EQ(WriteFlashBlock(9, nine.data()), LINK_ECHO_BAD);
    EXPECT_EQ(WriteFlashBlock(9, nine.data()), LINK_ECHO_BAD);
    EXPECT_EQ(WriteFlashBlock(9, nine.data()), LINK_OK);
    EXPECT_TRUE(Stored(9, nine));
}

} // namespace
