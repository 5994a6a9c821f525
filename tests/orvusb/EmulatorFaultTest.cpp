// Each fault kind through the emulator's pipes: what the host gets back, and what the device
// stored and echoed.
#include "FakeClock.h"
#include "TestFrames.h"
#include "orvusb/backends/emulator/EmulatorBackend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace orvusb {
namespace {

using test::BlockFrame;
using test::Exchange;
using test::ExchangeResult;
using test::FakeClock;
using test::FinishFrame;

// Couples a backend running a scripted device with the clock that records its waits. The clock is
// declared before the backend, so it is built first and destroyed last, and a test can still read
// its waits after the calls.
struct Emulator {
    explicit Emulator(const char* faults) {
        auto parsed = ParseFaultList(faults);
        // A malformed list only marks the test as failed here. The std::get below then throws
        // std::bad_variant_access, so no test carries on with a wrong plan.
        EXPECT_TRUE(std::holds_alternative<std::vector<FaultEntry>>(parsed)) << faults;
        auto device = std::make_unique<EmulatedDevice>(
            FaultPlan(std::get<std::vector<FaultEntry>>(std::move(parsed))));
        backend = std::make_unique<EmulatorBackend>(std::move(device), std::nullopt, clock);
    }
    const DeviceModel& Model() const { return backend->Device().Model(); }
    bool Stored(unsigned block, const std::vector<std::uint8_t>& frame) const {
        const auto flash = Model().Flash().subspan(block * BLOCK_SIZE, BLOCK_SIZE);
        // The first three bytes of the frame come before its data, and the range ends after
        // BLOCK_SIZE bytes, so the frame's closing sum byte is not compared with the flash.
        return std::equal(flash.begin(), flash.end(), frame.begin() + 3);
    }

    FakeClock clock;
    std::unique_ptr<EmulatorBackend> backend;
};

enum class Echo { None, Same, OneShort, LastByteChanged, OneByteChangedSumFixed };

// Sorts an echo by how it differs from the frame that was sent. None means an empty echo, but also
// one whose changes fit no other kind, so a wrongly spoiled echo fails a case that expects a
// particular kind.
Echo Compare(const ExchangeResult& result, const std::vector<std::uint8_t>& frame) {
    if (result.echo.empty()) {
        return Echo::None;
    }
    if (result.echo == frame) {
        return Echo::Same;
    }
    if (result.echo.size() == frame.size() - 1 &&
        std::equal(result.echo.begin(), result.echo.end(), frame.begin())) {
        return Echo::OneShort;
    }
    // From here on the echo is indexed up to n, so it must be as long as the frame. The last byte
    // is left out of the count because it is the sum and is judged separately.
    const std::size_t n = frame.size() - 1;
    // The inner product adds 1 for each position where the two bytes differ, which gives the
    // number of changed bytes before the sum.
    const auto differences = std::inner_product(
        result.echo.begin(), result.echo.begin() + static_cast<long>(n), frame.begin(), 0,
        std::plus<>(), [](std::uint8_t a, std::uint8_t b) { return a != b ? 1 : 0; });
    if (differences == 0 && result.echo[n] != frame[n]) {
        return Echo::LastByteChanged;
    }
    // The sum is worked out over the echo's own bytes, not the frame's: the changed byte has to be
    // covered by a matching new sum.
    if (differences == 1 && result.echo[n] == FrameSum(std::span(result.echo).first(n))) {
        return Echo::OneByteChangedSumFixed;
    }
    return Echo::None;
}

// The failed step is 1 for the header, 2 for the acknowledge, 3 for the frame, 4 for the echo and
// 0 when all four went through. The acknowledge stays 0xEE where none arrived, which keeps it
// apart from a refusal's 0x00. Spoiled echoes still give step 0, since they arrive at full length
// and Exchange leaves their contents to the caller.
TEST(EmulatorFaults, EachKindOnABlockWrite) {
    const struct {
        const char* faults;
        int failedStep;
        unsigned header, ackCount;
        std::uint8_t ack;
        unsigned frame;
        Echo echo;
        bool stored;
        std::vector<unsigned> sleeps;
    } cases[] = {
        {"", 0, 2, 1, 0x01, 4100, Echo::Same, true, {}},
        {"nohdr@#1", 1, 1, 0, 0xEE, 0, Echo::None, false, {}},
        {"noack@#1", 2, 2, 0, 0xEE, 0, Echo::None, false, {}},
        {"refuse@#1", 2, 2, 1, 0x00, 0, Echo::None, false, {}},
        {"timeout@#1", 2, 2, 0, 0xEE, 0, Echo::None, false, {1000}},
        {"unplug@#1", 1, 0, 0, 0xEE, 0, Echo::None, false, {}},
        {"shortframe@#1", 3, 2, 1, 0x01, 4099, Echo::None, false, {}},
        {"shortframe@5", 3, 2, 1, 0x01, 4099, Echo::None, false, {}},
        {"shortecho@5", 4, 2, 1, 0x01, 4100, Echo::OneShort, true, {}},
        {"badsum@5", 0, 2, 1, 0x01, 4100, Echo::LastByteChanged, true, {}},
        {"mismatch@5", 0, 2, 1, 0x01, 4100, Echo::OneByteChangedSumFixed, true, {}},
        {"mismatch@#1", 0, 2, 1, 0x01, 4100, Echo::OneByteChangedSumFixed, true, {}},
        // Aimed elsewhere: no effect.
        {"badsum@6,noack@#2,refuse@finish", 0, 2, 1, 0x01, 4100, Echo::Same, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.faults);
        // A new emulator for each case starts the exchange count at 1 again and drops the blocks
        // stored by the case before.
        Emulator emulator(c.faults);
        const auto frame = BlockFrame(5, 0x40);
        const ExchangeResult result = Exchange(*emulator.backend, frame);
        EXPECT_EQ(result.failedStep, c.failedStep);
        EXPECT_EQ(result.header, c.header);
        EXPECT_EQ(result.ackCount, c.ackCount);
        EXPECT_EQ(result.ack, c.ack);
        EXPECT_EQ(result.frame, c.frame);
        // Only exchanges that reached the echo are compared; in the other rows the echo column is
        // not checked.
        if (c.failedStep == 0 || c.failedStep == 4) {
            EXPECT_EQ(Compare(result, frame), c.echo);
        }
        EXPECT_EQ(emulator.Stored(5, frame), c.stored);
        EXPECT_EQ(emulator.clock.sleeps, c.sleeps);
    }
}

TEST(EmulatorFaults, TimeoutWaitsTheReadsTimeoutAndNoAckDoesNot) {
    Emulator emulator("noack@#1,timeout@#2");
    // The header announces a frame of 3 bytes, high byte first.
    std::uint8_t header[2] = {0x00, 0x03};
    std::uint8_t ack = 0;
    ASSERT_EQ(emulator.backend->Write(HEADER_PIPE, header, 2, 1000), 2u);
    EXPECT_EQ(emulator.backend->Read(ACK_PIPE, &ack, 1, 250), 0u);
    EXPECT_TRUE(emulator.clock.sleeps.empty());
    // A second header starts exchange 2 although no frame followed the first one, so the timeout
    // entry now applies.
    ASSERT_EQ(emulator.backend->Write(HEADER_PIPE, header, 2, 1000), 2u);
    EXPECT_EQ(emulator.backend->Read(ACK_PIPE, &ack, 1, 250), 0u);
    // The wait is the 250 given to this read, not the 1000 given to the write before it.
    EXPECT_EQ(emulator.clock.sleeps, std::vector<unsigned>{250});
}

TEST(EmulatorFaults, UnplugEndsEveryLaterCallAtOnce) {
    // The count of 3 does not bring the device back: five exchanges after the first all fail at
    // the header.
    Emulator emulator("unplug@#2x3");
    const auto frame = BlockFrame(1);
    EXPECT_EQ(Exchange(*emulator.backend, frame).failedStep, 0);
    for (int i = 0; i < 5; ++i) {
        const ExchangeResult result = Exchange(*emulator.backend, frame);
        EXPECT_EQ(result.failedStep, 1);
        EXPECT_EQ(result.header, 0u);
    }
    std::uint8_t byte = 0;
    EXPECT_EQ(emulator.backend->Read(ACK_PIPE, &byte, 1, 1000), 0u);
    EXPECT_EQ(emulator.backend->Read(ECHO_PIPE, &byte, 1, 1000), 0u);
    // An unplugged device fails its reads without using up their timeout, unlike the timeout
    // fault.
    EXPECT_TRUE(emulator.clock.sleeps.empty());
}

TEST(EmulatorFaults, FinishTargetsOnlyTheFinishingExchanges) {
    // The two hits are used up by finishing exchanges alone. The block sent between them goes
    // through and takes none, so the third finish is the first one the device acts on.
    Emulator emulator("refuse@finishx2");
    const auto block = BlockFrame(0);
    EXPECT_EQ(Exchange(*emulator.backend, block).failedStep, 0);
    EXPECT_EQ(Exchange(*emulator.backend, FinishFrame()).ack, 0x00);
    EXPECT_EQ(Exchange(*emulator.backend, block).failedStep, 0);
    EXPECT_EQ(Exchange(*emulator.backend, FinishFrame()).ack, 0x00);
    // A refused exchange ends before its frame is sent, so the device has no finish to count.
    EXPECT_EQ(emulator.Model().Counters().finishes, 0u);
    EXPECT_EQ(Exchange(*emulator.backend, FinishFrame()).failedStep, 0);
    EXPECT_EQ(emulator.Model().Counters().finishes, 1u);
}

TEST(EmulatorFaults, BadsumAndMismatchOnTheFinishingFrame) {
    // Both entries match the first finish, but the earlier one acts and uses its hit, which leaves
    // the mismatch for the second.
    Emulator emulator("badsum@finish,mismatch@finish");
    const ExchangeResult bad = Exchange(*emulator.backend, FinishFrame());
    // The spoiled sum 0x77 is the right sum 0x88 + 0x00 = 0x88 with its bits inverted.
    EXPECT_EQ(bad.echo, (std::vector<std::uint8_t>{0x88, 0x00, 0x77}));
    const ExchangeResult mismatched = Exchange(*emulator.backend, FinishFrame());
    ASSERT_EQ(mismatched.echo.size(), 3u);
    // The echo must differ from the frame and yet carry a sum that fits its own bytes, so a check
    // of the sum alone would accept it.
    EXPECT_NE(mismatched.echo, FinishFrame());
    EXPECT_EQ(mismatched.echo[2],
              static_cast<std::uint8_t>(mismatched.echo[0] + mismatched.echo[1]));
    // The device acted on both frames: only what it sent back was spoiled.
    EXPECT_EQ(emulator.Model().Counters().finishes, 2u);
}

TEST(EmulatorFaults, WrongPipesAndDirectionsAnswerNothing) {
    Emulator emulator("");
    std::uint8_t bytes[4100] = {};
    EXPECT_EQ(emulator.backend->Write(ACK_PIPE, bytes, 1, 1000), 0u);
    EXPECT_EQ(emulator.backend->Write(ECHO_PIPE, bytes, 1, 1000), 0u);
    EXPECT_EQ(emulator.backend->Read(HEADER_PIPE, bytes, 2, 1000), 0u);
    EXPECT_EQ(emulator.backend->Read(FRAME_PIPE, bytes, 2, 1000), 0u);
    // Pipe numbers beyond the four known ones, up to the largest 32-bit value, must return 0 like
    // a wrong direction does.
    EXPECT_EQ(emulator.backend->Write(4, bytes, 2, 1000), 0u);
    EXPECT_EQ(emulator.backend->Read(0xFFFFFFFFu, bytes, 2, 1000), 0u);
    // This is the right pipe and direction, but no frame has been sent, so there is nothing to
    // echo.
    EXPECT_EQ(emulator.backend->Read(ECHO_PIPE, bytes, 4100, 1000), 0u);
    // The device is not thrown off by any of it.
    EXPECT_EQ(Exchange(*emulator.backend, BlockFrame(2)).failedStep, 0);
}

TEST(EmulatorFaults, EchoReadShorterThanTheFrameDeliversWhatFits) {
    Emulator emulator("");
    const auto frame = FinishFrame();
    std::uint8_t header[2] = {0x00, 0x03};
    std::uint8_t ack = 0;
    std::uint8_t echo[2] = {};
    ASSERT_EQ(emulator.backend->Write(HEADER_PIPE, header, 2, 1000), 2u);
    ASSERT_EQ(emulator.backend->Read(ACK_PIPE, &ack, 1, 1000), 1u);
    ASSERT_EQ(emulator.backend->Write(FRAME_PIPE, frame.data(), 3, 1000), 3u);
    EXPECT_EQ(emulator.backend->Read(ECHO_PIPE, echo, 2, 1000), 2u);
    EXPECT_EQ(echo[0], 0x88);
    // The third echo byte did not fit the first read and is dropped, not kept for the next one.
    EXPECT_EQ(emulator.backend->Read(ECHO_PIPE, echo, 2, 1000), 0u);
}

} // namespace
} // namespace orvusb
