// The model alone: what it stores, echoes and answers for well-formed and broken exchanges.
#include "orvusb/backends/emulator/DeviceModel.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvusb {
namespace {

using test::BlockFrame;
using test::FinishFrame;
using test::Summed;

std::vector<std::uint8_t> Header(std::size_t length) {
    return {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length & 0xFF)};
}

// One well-ordered exchange; returns the echo (empty when none).
std::vector<std::uint8_t> Serve(DeviceModel& model, const std::vector<std::uint8_t>& frame) {
    model.ReceiveHeader(Header(frame.size()));
    EXPECT_EQ(model.TakeAck(), std::optional<std::uint8_t>(ACK_ACCEPTED));
    EXPECT_EQ(model.ReceiveFrame(frame), frame.size());
    const auto echo = model.TakeEcho();
    return {echo.begin(), echo.end()};
}

bool BlockIs(const DeviceModel& model, unsigned block, std::uint8_t seed) {
    const auto flash = model.Flash().subspan(block * BLOCK_SIZE, BLOCK_SIZE);
    for (unsigned i = 0; i < BLOCK_SIZE; ++i) {
        if (flash[i] != static_cast<std::uint8_t>(seed + i)) {
            return false;
        }
    }
    return true;
}

bool BlockErased(const DeviceModel& model, unsigned block) {
    const auto flash = model.Flash().subspan(block * BLOCK_SIZE, BLOCK_SIZE);
    return std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == 0xFF; });
}

TEST(DeviceModel, StartsErased) {
    DeviceModel model;
    ASSERT_EQ(model.Flash().size(), 16u * 1024 * 1024);
    EXPECT_TRUE(std::all_of(model.Flash().begin(), model.Flash().end(),
                            [](std::uint8_t b) { return b == 0xFF; }));
}

TEST(DeviceModel, StoresBlockWithCorrectSumAndEchoesIt) {
    DeviceModel model;
    for (unsigned block : {0u, 255u, 256u, 3766u, 4095u}) {
        SCOPED_TRACE(block);
        const auto frame = BlockFrame(block, static_cast<std::uint8_t>(block));
        EXPECT_EQ(Serve(model, frame), frame);
        EXPECT_EQ(model.LastEffect(), FrameEffect::BlockStored);
        EXPECT_TRUE(BlockIs(model, block, static_cast<std::uint8_t>(block)));
    }
    EXPECT_TRUE(BlockErased(model, 1));
    EXPECT_EQ(model.Counters().blocksStored, 5u);
}

TEST(DeviceModel, EchoesButIgnoresFramesItMustNotActOn) {
    auto wrongSum = BlockFrame(7);
    wrongSum.back() ^= 0x01;
    const struct {
        const char* name;
        std::vector<std::uint8_t> frame;
    } cases[] = {
        {"wrong sum", wrongSum},
        {"block 4096", BlockFrame(4096)},
        {"block 65535", BlockFrame(65535)},
        {"finish with second byte 0x01", FinishFrame(0x01)},
        {"unknown code", Summed({0x39, 0x00})},
        {"block code in a short frame", Summed({BLOCK_WRITE_CODE, 0x00, 0x07})},
        {"single sum byte", {0x00}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeviceModel model;
        EXPECT_EQ(Serve(model, c.frame), c.frame);
        EXPECT_EQ(model.LastEffect(), FrameEffect::Ignored);
        EXPECT_TRUE(std::all_of(model.Flash().begin(), model.Flash().end(),
                                [](std::uint8_t b) { return b == 0xFF; }));
        EXPECT_EQ(model.Counters().finishes, 0u);
    }
}

TEST(DeviceModel, FinishingFrameCompletesTheUpgrade) {
    DeviceModel model;
    EXPECT_EQ(Serve(model, FinishFrame()), (std::vector<std::uint8_t>{0x88, 0x00, 0x88}));
    EXPECT_EQ(model.LastEffect(), FrameEffect::Finished);
    EXPECT_EQ(model.Counters().finishes, 1u);
}

TEST(DeviceModel, AnswersNothingOutOfOrder) {
    DeviceModel model;
    const auto frame = BlockFrame(3);
    // Nothing announced yet: no acknowledgement, no frame taken, nothing to echo.
    EXPECT_FALSE(model.TakeAck());
    EXPECT_EQ(model.ReceiveFrame(frame), 0u);
    EXPECT_TRUE(model.TakeEcho().empty());
    // A frame before the acknowledgement was read is not taken.
    model.ReceiveHeader(Header(frame.size()));
    EXPECT_EQ(model.ReceiveFrame(frame), 0u);
    // One acknowledgement per header.
    EXPECT_TRUE(model.TakeAck());
    EXPECT_FALSE(model.TakeAck());
    // A new header forgets the exchange in progress.
    model.ReceiveHeader(Header(frame.size()));
    EXPECT_EQ(model.ReceiveFrame(frame), 0u);
    EXPECT_TRUE(model.TakeAck());
    EXPECT_EQ(model.ReceiveFrame(frame), frame.size());
    // One echo per frame.
    EXPECT_EQ(model.TakeEcho().size(), frame.size());
    EXPECT_TRUE(model.TakeEcho().empty());
    EXPECT_TRUE(BlockIs(model, 3, 0));
}

TEST(DeviceModel, RefusesHeadersItCannotServe) {
    const std::vector<std::vector<std::uint8_t>> headers = {
        {}, {0x00}, {0x00, 0x03, 0x00}, Header(0), Header(4101), {0xFF, 0xFF}};
    for (const auto& header : headers) {
        SCOPED_TRACE(header.size());
        DeviceModel model;
        model.ReceiveHeader(header);
        EXPECT_FALSE(model.TakeAck());
    }
    DeviceModel model;
    model.ReceiveHeader(Header(4100));
    EXPECT_TRUE(model.TakeAck());
    model.ReceiveHeader(Header(1));
    EXPECT_TRUE(model.TakeAck());
}

TEST(DeviceModel, FrameOfWrongLengthIsDroppedWithoutEcho) {
    for (std::size_t length : {std::size_t{4099}, std::size_t{4101}}) {
        SCOPED_TRACE(length);
        DeviceModel model;
        auto frame = BlockFrame(9);
        frame.resize(length, 0x00);
        model.ReceiveHeader(Header(4100));
        ASSERT_TRUE(model.TakeAck());
        EXPECT_EQ(model.ReceiveFrame(frame), length);
        EXPECT_TRUE(model.TakeEcho().empty());
        EXPECT_TRUE(BlockErased(model, 9));
        EXPECT_EQ(model.Counters().frames, 0u);
    }
}

} // namespace
} // namespace orvusb
