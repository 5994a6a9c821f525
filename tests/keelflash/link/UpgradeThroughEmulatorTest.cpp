// Whole upgrade runs through the device library's emulator, in this process and on a virtual
// clock: what ends up in the emulated flash, and whether the finishing command was seen.
#include "kernel32/SleepClock.h"
#include "link/UpgradeWorker.h"
#include "orvusb/OrvUSBDevAdvExt.h"
#include "package/FlashImage.h"
#include "user32/QueuedMessageTarget.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

class CountingWindow : public QueuedMessageTarget {
public:
    // Each comparison adds 0 or 1, so messages of other kinds change neither count.
    LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
        steps += message == WM_UPGRADE_STEP;
        done += message == WM_UPGRADE_DONE;
        return 0;
    }
    unsigned steps = 0;
    unsigned done = 0;
};

// Device byte at a flash address, as the test's package would have it; blocks 1, 1000, 3766 and
// (never sent) 3767 hold data, block 0 one byte.
bool HoldsData(unsigned address) {
    // Block 0 is the edge case: one byte, at address 17, is enough for the whole block to be sent.
    const unsigned block = address / FLASH_BLOCK_SIZE;
    return block == 1 || block == 1000 || block == 3766 || block == 3767 || address == 17;
}
uint8_t ByteAt(unsigned address) {
    // The block number is added because 31 * 4096 is a multiple of 256: without it every block
    // would hold the same bytes, and a block stored in the wrong place could go unnoticed.
    return static_cast<uint8_t>(address * 31 + (address >> 12));
}

class UpgradeThroughEmulator : public ::testing::Test {
protected:
    // The image is filled once for the whole suite. It holds two hex characters for each device
    // byte, so address 17, whose byte is 0x0F, becomes '0' and 'F' at characters 34 and 35.
    static void SetUpTestSuite() {
        AllocateFlashImage();
        ASSERT_NE(g_flashImage, nullptr);
        EraseFlashImage();
        const char* hex = "0123456789ABCDEF";
        for (unsigned address = 0; address < FLASH_IMAGE_SIZE / 2; ++address) {
            if (HoldsData(address)) {
                g_flashImage[2 * address] = hex[ByteAt(address) >> 4];
                g_flashImage[2 * address + 1] = hex[ByteAt(address) & 0xF];
            }
        }
    }
    void TearDown() override {
        OrvUSBAdvExt_Reset();
        unsetenv("ORVUSB_EMULATOR_FAULTS");
    }

    // The library is reset before the environment is set, because it reads its settings when it
    // starts. The worker runs on the calling thread, so the counters and flash read afterwards
    // belong to a finished run.
    void Run(const char* faults) {
        OrvUSBAdvExt_Reset();
        setenv("ORVUSB_DEVICE", "emulator", 1);
        unsetenv("ORVUSB_EMULATOR_FLASH");
        setenv("ORVUSB_EMULATOR_FAULTS", faults, 1);
        UpgradeWorker(m_window.Handle());
        ASSERT_EQ(OrvUSBAdvExt_GetEmulatorCounters(&m_counters), 1);
        m_flash.resize(FLASH_IMAGE_SIZE / 2);
        ASSERT_EQ(OrvUSBAdvExt_ReadEmulatorFlash(0, m_flash.data(), FLASH_IMAGE_SIZE / 2), 1);
    }

    // The first address at or above `from` where the emulated flash differs from `expected`.
    long FirstDifference(unsigned from, unsigned to, bool (*written)(unsigned)) const {
        // Covers addresses from `from` up to but not including `to`, and gives -1 when all of them
        // match. Where `written` says no, the byte must still be 0xFF, the erased state.
        for (unsigned address = from; address < to; ++address) {
            const uint8_t expected = written(address) ? ByteAt(address) : 0xFF;
            if (m_flash[address] != expected) {
                return address;
            }
        }
        return -1;
    }

    VirtualSleepClock m_clock;
    ScopedSleepClock m_installed{m_clock};
    CountingWindow m_window;
    OrvUSBAdvExt_EmulatorCounters m_counters{};
    std::vector<uint8_t> m_flash;
};

// One past the last byte that is sent, since block 3766 is the highest to go out.
constexpr unsigned SENT_END = 3767 * FLASH_BLOCK_SIZE;

TEST_F(UpgradeThroughEmulator, EveryBlockWithDataArrivesAndTheUpgradeIsFinished) {
    Run("");
    EXPECT_EQ(g_upgradeResult, UPGRADE_SUCCEEDED_TEXT);
    // Blank blocks count as progress too, hence 3767 steps for blocks 3766 to 0, although only
    // blocks 3766, 1000, 1 and 0 are stored.
    EXPECT_EQ(m_window.steps, 3767u);
    EXPECT_EQ(m_counters.blocksStored, 4u);
    EXPECT_EQ(m_counters.finishes, 1u);
    EXPECT_EQ(FirstDifference(0, SENT_END, HoldsData), -1);
    EXPECT_EQ(FirstDifference(SENT_END, FLASH_IMAGE_SIZE / 2, [](unsigned) { return false; }), -1);
}

TEST_F(UpgradeThroughEmulator, RetriedBlocksArriveToo) {
    Run("badsum@1000x5,shortframe@1x2,noack@finish");
    EXPECT_EQ(g_upgradeResult, UPGRADE_SUCCEEDED_TEXT);
    // Four first attempts, five repeats of block 1000, two of block 1, and two finishing attempts,
    // the first of which gets no acknowledgement. Five failures are the most a block can have and
    // still arrive.
    EXPECT_EQ(m_counters.headers, 4u + 5 + 2 + 2);
    EXPECT_EQ(m_counters.finishes, 1u);
    EXPECT_EQ(FirstDifference(0, SENT_END, HoldsData), -1);
}

TEST_F(UpgradeThroughEmulator, ABlockFailingSixTimesEndsTheRunThereWithoutFinishing) {
    Run("shortframe@1000x6");
    EXPECT_EQ(g_upgradeResult, UPGRADE_FAILED_TEXT);
    // Blocks go out from the highest down, so 3766 to 1001 are done when block 1000 gives up: 2766
    // steps.
    EXPECT_EQ(m_window.steps, 3766u - 1000);
    EXPECT_EQ(m_window.done, 1u);
    EXPECT_EQ(m_counters.blocksStored, 1u); // block 3766 only
    EXPECT_EQ(m_counters.finishes, 0u);
    EXPECT_EQ(m_counters.headers, 1u + 6);
    // The flash matches the image from block 1001 up. Below that it is still erased, block 1000
    // included, because its six frames all arrived short.
    EXPECT_EQ(FirstDifference(1001 * FLASH_BLOCK_SIZE, SENT_END, HoldsData), -1);
    EXPECT_EQ(FirstDifference(0, 1001 * FLASH_BLOCK_SIZE, [](unsigned) { return false; }), -1);
}

} // namespace
