// The two device commands and the summed frame under them, on the scripted device: the bytes on
// the wire, and how each kind of failure of the device shows in the LinkStatus.
#include "link/DeviceCommands.h"
#include "ScriptedDevice.h"
#include "kernel32/SleepClock.h"
#include "link/FrameExchange.h"
#include "package/FlashImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

namespace {

using scripted_device::Call;
using scripted_device::Fault;

class DeviceCommands : public ::testing::Test {
protected:
    void SetUp() override { scripted_device::Reset(); }
    // The script answers the same fault at both points where it is asked, at the header and when
    // the frame arrives. The device acts on a fault only at the stage it belongs to, so one
    // constant answer is enough: FrameShort passes unnoticed through the handshake and takes
    // effect at the frame write.
    void FailEveryExchange(Fault fault) {
        scripted_device::Reset([fault](unsigned, const std::vector<uint8_t>*) { return fault; });
    }
    // The clock must be declared before the object that installs it: members are destroyed in
    // reverse order, so the clock outlives its installation.
    VirtualSleepClock m_clock;
    ScopedSleepClock m_installed{m_clock};
};

// Adds in unsigned and keeps the low eight bits, so this is the sum modulo 256 that the frame's
// last byte must equal.
uint8_t SumOf(const uint8_t* bytes, size_t count) {
    return static_cast<uint8_t>(std::accumulate(bytes, bytes + count, 0u));
}

// The block number travels as two bytes, high byte first: 3766 is 0x0EB6 and goes out as 0x0E,
// 0xB6. Cases 255 and 256 sit on either side of the carry into the high byte, and 0x12345 shows
// that bits above the sixteenth are dropped.
TEST_F(DeviceCommands, BlockWriteCarriesTheBlockNumberAndDataInOneSummedFrame) {
    struct Case {
        uint32_t block;
        uint8_t high, low;
    };
    std::array<uint8_t, FLASH_BLOCK_SIZE> data;
    for (size_t i = 0; i < data.size(); ++i) {
        // Since 7 is odd, every run of 256 bytes holds each value once, so data copied to a place
        // a few bytes off would not compare equal.
        data[i] = static_cast<uint8_t>(i * 7 + 3);
    }

    for (const Case& c : {Case{0, 0x00, 0x00}, Case{255, 0x00, 0xFF}, Case{256, 0x01, 0x00},
                          Case{3766, 0x0E, 0xB6}, Case{0x12345, 0x23, 0x45}}) {
        SCOPED_TRACE(c.block);
        // Clears the record, so that exchange 0 below belongs to this case.
        scripted_device::Reset();
        EXPECT_EQ(WriteFlashBlock(c.block, data.data()), LINK_OK);

        auto exchanges = scripted_device::Exchanges();
        ASSERT_EQ(exchanges.size(), 1u);
        // The header is the frame length, high byte first: 0x1004 is 4100, made of one code byte,
        // two number bytes, 4096 data bytes and the sum.
        EXPECT_EQ(exchanges[0].header[0], 0x10);
        EXPECT_EQ(exchanges[0].header[1], 0x04);
        const std::vector<uint8_t>& frame = exchanges[0].frame;
        ASSERT_EQ(frame.size(), 4100u);
        EXPECT_EQ(frame[0], 0x38);
        EXPECT_EQ(frame[1], c.high);
        EXPECT_EQ(frame[2], c.low);
        EXPECT_EQ(std::memcmp(frame.data() + 3, data.data(), FLASH_BLOCK_SIZE), 0);
        // The sum covers everything before it, code and block number included, but not itself.
        EXPECT_EQ(frame[4099], SumOf(frame.data(), 4099));
        // The frame stays behind as sent, and the echo beside it.
        EXPECT_EQ(std::memcmp(g_txFrame, frame.data(), 4100), 0);
        EXPECT_EQ(std::memcmp(g_rxFrame, frame.data(), 4100), 0);
    }
}

TEST_F(DeviceCommands, AllZeroBlockGoesOutAsCodeNumberZerosAndTheSumOfTheFirstThreeBytes) {
    const std::array<uint8_t, FLASH_BLOCK_SIZE> zeros{};
    // With zero data only the first three bytes count: 0x38 + 0x0E + 0xB6 is 0xFC for block 3766,
    // and 0x38 alone for block 0.
    for (auto [block, sum] : {std::pair{0u, 0x38}, std::pair{3766u, 0xFC}}) {
        scripted_device::Reset();
        ASSERT_EQ(WriteFlashBlock(block, zeros.data()), LINK_OK);
        std::vector<uint8_t> expected(4100, 0);
        expected[0] = 0x38;
        expected[1] = static_cast<uint8_t>(block >> 8);
        expected[2] = static_cast<uint8_t>(block);
        expected[4099] = static_cast<uint8_t>(sum);
        EXPECT_EQ(scripted_device::Exchanges().at(0).frame, expected) << block;
    }
}

TEST_F(DeviceCommands, FinishingFrameIsCodeZeroAndSum) {
    EXPECT_EQ(FinishUpgrade(), LINK_OK);
    auto exchanges = scripted_device::Exchanges();
    ASSERT_EQ(exchanges.size(), 1u);
    EXPECT_EQ(exchanges[0].header[0], 0x00);
    EXPECT_EQ(exchanges[0].header[1], 0x03);
    EXPECT_EQ(exchanges[0].frame, (std::vector<uint8_t>{0x88, 0x00, 0x88}));
    // The complete conversation in order: two header bytes on pipe 1, one acknowledgement byte
    // from pipe 0, the frame on pipe 3 and an echo of the same length from pipe 2, each with the
    // 1000 ms timeout.
    EXPECT_EQ(
        scripted_device::Calls(),
        (std::vector<Call>{
            {true, 1, 2, 1000}, {false, 0, 1, 1000}, {true, 3, 3, 1000}, {false, 2, 3, 1000}}));
    EXPECT_EQ(m_clock.Pauses(), std::vector<DWORD>{1}); // the successful exchange's breath
}

// One device failure, through both commands: the block write turns every failure into a bad
// echo; the finishing command reports the failing step and trusts the sum alone.
TEST_F(DeviceCommands, EachDeviceFailureGivesItsStatusAndStopsTheExchangeThere) {
    struct Case {
        Fault fault;
        LinkStatus blockWrite;
        LinkStatus finish;
        bool ackRead, frameSent, echoRead;
    };
    // The last three columns say how far the exchange got. A short or long frame write still
    // counts as sent, because the device records the frame before it reports the wrong length, but
    // no echo is read after it.
    const Case cases[] = {
        {Fault::None, LINK_OK, LINK_OK, true, true, true},
        {Fault::HeaderShort, LINK_ECHO_BAD, LINK_HEADER_FAILED, false, false, false},
        {Fault::NoAck, LINK_ECHO_BAD, LINK_NO_ACK, true, false, false},
        {Fault::Refuse, LINK_ECHO_BAD, LINK_ACK_REFUSED, true, false, false},
        {Fault::FrameShort, LINK_ECHO_BAD, LINK_PAYLOAD_FAILED, true, true, false},
        {Fault::FrameLong, LINK_ECHO_BAD, LINK_PAYLOAD_FAILED, true, true, false},
        {Fault::EchoShort, LINK_ECHO_BAD, LINK_ECHO_BAD, true, true, true},
        {Fault::EchoBadSum, LINK_ECHO_BAD, LINK_ECHO_BAD, true, true, true},
        // The sum is right, so only the block write's comparison catches these.
        {Fault::EchoMismatch, LINK_ECHO_BAD, LINK_OK, true, true, true},
        {Fault::EchoZeros, LINK_ECHO_BAD, LINK_OK, true, true, true},
    };
    const std::array<uint8_t, FLASH_BLOCK_SIZE> data{};
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.fault));
        for (bool finish : {false, true}) {
            // Resets the device as well, so the single exchange expected below is this command's
            // own.
            FailEveryExchange(c.fault);
            const LinkStatus status = finish ? FinishUpgrade() : WriteFlashBlock(3000, data.data());
            EXPECT_EQ(status, finish ? c.finish : c.blockWrite) << "finish " << finish;
            auto exchanges = scripted_device::Exchanges();
            ASSERT_EQ(exchanges.size(), 1u) << "a command never repeats itself";
            EXPECT_EQ(exchanges[0].ackRead, c.ackRead);
            EXPECT_EQ(exchanges[0].frameSent, c.frameSent);
            EXPECT_EQ(exchanges[0].echoRead, c.echoRead);
            // The fault-free case runs first and leaves a nonzero code byte in the echo area, so
            // finding only zeros here shows that the area was cleared before the failing step.
            if (!c.echoRead) { // the echo area is left zeroed
                const size_t length = finish ? 3 : 4100;
                EXPECT_EQ(std::count(g_rxFrame, g_rxFrame + length, 0), long(length));
            }
        }
    }
}

TEST_F(DeviceCommands, SummedFrameSumWrapsAndAnyEchoWithTheRightSumPasses) {
    g_txFrame[0] = 0xFF;
    g_txFrame[1] = 0x02;
    // The length passed excludes the sum, which is appended: 0xFF + 0x02 is 0x101, of which 0x01
    // is kept, giving a frame of three bytes.
    EXPECT_EQ(SendSummedFrame(2, 500), LINK_OK);
    EXPECT_EQ(scripted_device::Exchanges().at(0).frame, (std::vector<uint8_t>{0xFF, 0x02, 0x01}));
    EXPECT_EQ(scripted_device::Calls().at(2), (Call{true, 3, 3, 500})); // the caller's timeout

    FailEveryExchange(Fault::EchoZeros);
    g_txFrame[0] = 0x12;
    g_txFrame[1] = 0x34;
    // The frame sums to 0x46, yet an echo of three zeros is accepted, since zero is the right sum
    // of the two zeros before it. Noticing that the content differs is left to the caller.
    EXPECT_EQ(SendSummedFrame(2, 1000), LINK_OK);
    EXPECT_EQ(g_rxFrame[0] | g_rxFrame[1] | g_rxFrame[2], 0);
}

} // namespace
