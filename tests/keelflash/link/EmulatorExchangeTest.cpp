// The frame exchange against the device library's emulator and its faults: which LinkStatus
// each fault gives, and what the device did and did not receive. Each case restarts the emulator
// with its own fault list, since the library reads its settings when it starts.
#include "kernel32/SleepClock.h"
#include "link/DeviceCommands.h"
#include "link/FrameExchange.h"
#include "orvusb/OrvUSBDevAdvExt.h"
#include "package/FlashImage.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace {

// The emulator's waits, taken at once and added up.
unsigned long long g_emulatorWaitedMs = 0;
void EmulatorSleep(void*, unsigned int ms) {
    g_emulatorWaitedMs += ms;
}

class EmulatorExchange : public ::testing::Test {
protected:
    void SetUp() override {
        OrvUSBAdvExt_SetEmulatorSleep(EmulatorSleep, nullptr);
        g_emulatorWaitedMs = 0;
    }
    void TearDown() override {
        OrvUSBAdvExt_Reset();
        OrvUSBAdvExt_SetEmulatorSleep(nullptr, nullptr);
        unsetenv("ORVUSB_EMULATOR_FAULTS");
    }

    static void StartEmulator(const char* faults) {
        OrvUSBAdvExt_Reset();
        setenv("ORVUSB_DEVICE", "emulator", 1);
        unsetenv("ORVUSB_EMULATOR_FLASH");
        setenv("ORVUSB_EMULATOR_FAULTS", faults, 1);
        char reason[ORVUSB_EXT_REASON_SIZE];
        ASSERT_EQ(OrvUSBAdvExt_Probe(reason, sizeof reason), ORVUSB_EXT_OK) << reason;
        g_emulatorWaitedMs = 0;
    }

    static OrvUSBAdvExt_EmulatorCounters Counters() {
        OrvUSBAdvExt_EmulatorCounters counters{};
        EXPECT_EQ(OrvUSBAdvExt_GetEmulatorCounters(&counters), 1);
        return counters;
    }

    static std::array<uint8_t, FLASH_BLOCK_SIZE> StoredBlock(unsigned block) {
        std::array<uint8_t, FLASH_BLOCK_SIZE> bytes{};
        EXPECT_EQ(OrvUSBAdvExt_ReadEmulatorFlash(block * FLASH_BLOCK_SIZE, bytes.data(),
                                                 FLASH_BLOCK_SIZE),
                  1);
        return bytes;
    }

    VirtualSleepClock m_clock;
    ScopedSleepClock m_installed{m_clock};
};

constexpr unsigned BLOCK = 1234;

void BuildBlockFrame(unsigned block, uint8_t fill) {
    g_txFrame[0] = CMD_WRITE_BLOCK;
    g_txFrame[1] = static_cast<uint8_t>(block >> 8);
    g_txFrame[2] = static_cast<uint8_t>(block);
    std::memset(g_txFrame + 3, fill, FLASH_BLOCK_SIZE);
}

TEST_F(EmulatorExchange, EachFaultGivesItsStatusAndStopsWhatFollows) {
    struct Case {
        const char* faults;
        bool finish; // the finishing frame, else a block-write frame of BLOCK
        LinkStatus summed;
        unsigned acks, frames, echoes, stored, finishes;
        unsigned long long waitedMs; // inside the emulator
        bool echoed;                 // the whole echo came back, so the exchange paused 1 ms
    };
    const Case cases[] = {
        {"", false, LINK_OK, 1, 1, 1, 1, 0, 0, true},
        {"", true, LINK_OK, 1, 1, 1, 0, 1, 0, true},
        {"nohdr@#1", false, LINK_HEADER_FAILED, 0, 0, 0, 0, 0, 0, false},
        {"noack@#1", false, LINK_NO_ACK, 0, 0, 0, 0, 0, 0, false},
        {"timeout@#1", false, LINK_NO_ACK, 0, 0, 0, 0, 0, 1000, false},
        {"refuse@#1", false, LINK_ACK_REFUSED, 0, 0, 0, 0, 0, 0, false},
        {"unplug@#1", false, LINK_HEADER_FAILED, 0, 0, 0, 0, 0, 0, false},
        {"nohdr@finish", true, LINK_HEADER_FAILED, 0, 0, 0, 0, 0, 0, false},
        {"timeout@finish", true, LINK_NO_ACK, 0, 0, 0, 0, 0, 1000, false},
        {"shortframe@1234", false, LINK_PAYLOAD_FAILED, 1, 0, 0, 0, 0, 0, false},
        {"shortframe@finish", true, LINK_PAYLOAD_FAILED, 1, 0, 0, 0, 0, 0, false},
        // The frame arrived whole with its sum, so the device stored it whatever the echo.
        {"shortecho@1234", false, LINK_ECHO_BAD, 1, 1, 1, 1, 0, 0, false},
        {"badsum@1234", false, LINK_ECHO_BAD, 1, 1, 1, 1, 0, 0, true},
        {"badsum@finish", true, LINK_ECHO_BAD, 1, 1, 1, 0, 1, 0, true},
        // The echo's sum is right: only the block write's comparison can catch it.
        {"mismatch@1234", false, LINK_OK, 1, 1, 1, 1, 0, 0, true},
        {"mismatch@finish", true, LINK_OK, 1, 1, 1, 0, 1, 0, true},
        // Aimed elsewhere: no effect.
        {"nohdr@#2,badsum@99,shortframe@finish", false, LINK_OK, 1, 1, 1, 1, 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.faults) + (c.finish ? " (finish)" : " (block)"));
        StartEmulator(c.faults);
        const size_t pausesBefore = m_clock.Pauses().size();
        LinkStatus status;
        if (c.finish) {
            g_txFrame[0] = CMD_FINISH;
            g_txFrame[1] = 0x00;
            status = SendSummedFrame(2, COMMAND_TIMEOUT_MS);
        } else {
            BuildBlockFrame(BLOCK, 0x5A);
            status = SendSummedFrame(4099, COMMAND_TIMEOUT_MS);
        }
        EXPECT_EQ(status, c.summed);
        const OrvUSBAdvExt_EmulatorCounters n = Counters();
        EXPECT_EQ(n.acks, c.acks);
        EXPECT_EQ(n.frames, c.frames);
        EXPECT_EQ(n.echoes, c.echoes);
        EXPECT_EQ(n.blocksStored, c.stored);
        EXPECT_EQ(n.finishes, c.finishes);
        EXPECT_EQ(g_emulatorWaitedMs, c.waitedMs);
        // Only an exchange that got its whole echo pauses, 1 ms, before it returns.
        EXPECT_EQ(m_clock.Pauses().size() - pausesBefore, c.echoed ? 1u : 0u);
        if (!c.finish) {
            EXPECT_EQ(StoredBlock(BLOCK)[4095], c.stored == 1 ? 0x5A : 0xFF);
        }
    }
}

TEST_F(EmulatorExchange, BlockWriteTurnsEveryFailureIntoABadEchoAndRetriesNothing) {
    std::array<uint8_t, FLASH_BLOCK_SIZE> data;
    data.fill(0x00);
    for (const char* faults : {"nohdr@#1", "noack@#1", "refuse@#1", "timeout@#1", "shortframe@7",
                               "shortecho@7", "badsum@7", "mismatch@7"}) {
        SCOPED_TRACE(faults);
        StartEmulator(faults);
        EXPECT_EQ(WriteFlashBlock(7, data.data()), LINK_ECHO_BAD);
        EXPECT_EQ(Counters().headers, 1u);
        // The fault was used up: the same block goes through on the next attempt.
        EXPECT_EQ(WriteFlashBlock(7, data.data()), LINK_OK);
        EXPECT_EQ(StoredBlock(7)[100], 0x00);
    }
}

TEST_F(EmulatorExchange, TheLargestAndSmallestFramesAreAnnouncedAndEchoed) {
    StartEmulator("");
    // 4100 bytes (header 0x10 0x04) and 3 bytes (header 0x00 0x03): the emulator takes a frame
    // only of the length its header announced.
    for (uint32_t length : {4100u, 3u}) {
        for (uint32_t i = 0; i < length; ++i) {
            g_txFrame[i] = static_cast<uint8_t>(i * 13);
        }
        EXPECT_EQ(ExchangeFrame(length, 1000), LINK_OK) << length;
        EXPECT_EQ(std::memcmp(g_rxFrame, g_txFrame, length), 0) << length;
    }
    EXPECT_EQ(Counters().frames, 2u);
}

TEST_F(EmulatorExchange, CountedFaultsHitTheirExchangesOnly) {
    StartEmulator("noack@#2x2,refuse@finish");
    const std::array<uint8_t, FLASH_BLOCK_SIZE> data{};
    EXPECT_EQ(WriteFlashBlock(1, data.data()), LINK_OK);
    EXPECT_EQ(WriteFlashBlock(1, data.data()), LINK_ECHO_BAD);
    EXPECT_EQ(FinishUpgrade(), LINK_NO_ACK); // the third exchange: the first entry wins
    EXPECT_EQ(FinishUpgrade(), LINK_ACK_REFUSED);
    EXPECT_EQ(FinishUpgrade(), LINK_OK);
    EXPECT_EQ(Counters().finishes, 1u);
}

TEST_F(EmulatorExchange, UnplugFailsEveryLaterExchangeAtTheHeader) {
    StartEmulator("unplug@#2");
    const std::array<uint8_t, FLASH_BLOCK_SIZE> data{};
    EXPECT_EQ(WriteFlashBlock(1, data.data()), LINK_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FinishUpgrade(), LINK_HEADER_FAILED);
    }
}

} // namespace
