// Which entry acts on which exchange: targets, counts, and the first entry winning.
#include "orvusb/backends/emulator/FaultPlan.h"
#include "TestFrames.h"

#include <gtest/gtest.h>

namespace orvusb {
namespace {

using K = FaultKind;

FaultPlan Plan(const char* faults) {
    auto parsed = ParseFaultList(faults);
    EXPECT_TRUE(std::holds_alternative<std::vector<FaultEntry>>(parsed)) << faults;
    return FaultPlan(std::get<std::vector<FaultEntry>>(std::move(parsed)));
}

// The fault acting on one exchange carrying `frame`, as the device learns it: header first.
class Exchanges {
public:
    explicit Exchanges(const char* faults) : m_plan(Plan(faults)) {}
    std::optional<K> Next(const std::vector<std::uint8_t>& frame) {
        ++m_number;
        if (const auto before = m_plan.AtHeader(m_number, frame.size())) {
            return before;
        }
        return m_plan.AtFrame(frame);
    }

private:
    FaultPlan m_plan;
    std::uint64_t m_number = 0;
};

const auto BLOCK5 = test::BlockFrame(5);
const auto BLOCK6 = test::BlockFrame(6);
const auto FINISH = test::FinishFrame();

TEST(FaultPlan, ExchangeTargetCoversCountExchangesFromN) {
    Exchanges exchanges("noack@#2x2");
    EXPECT_EQ(exchanges.Next(BLOCK5), std::nullopt);
    EXPECT_EQ(exchanges.Next(BLOCK5), K::NoAck);
    EXPECT_EQ(exchanges.Next(FINISH), K::NoAck);
    EXPECT_EQ(exchanges.Next(BLOCK5), std::nullopt);
}

TEST(FaultPlan, BlockTargetCountsOnlyThatBlocksExchanges) {
    Exchanges exchanges("badsum@5x3");
    EXPECT_EQ(exchanges.Next(BLOCK5), K::BadSum);
    EXPECT_EQ(exchanges.Next(BLOCK6), std::nullopt);
    EXPECT_EQ(exchanges.Next(FINISH), std::nullopt);
    EXPECT_EQ(exchanges.Next(BLOCK5), K::BadSum);
    EXPECT_EQ(exchanges.Next(BLOCK5), K::BadSum);
    EXPECT_EQ(exchanges.Next(BLOCK5), std::nullopt);
}

TEST(FaultPlan, FinishTargetCountsOnlyFinishingExchanges) {
    Exchanges exchanges("timeout@finishx2,shortecho@finish");
    EXPECT_EQ(exchanges.Next(BLOCK5), std::nullopt);
    EXPECT_EQ(exchanges.Next(FINISH), K::Timeout);
    EXPECT_EQ(exchanges.Next(FINISH), K::Timeout);
    EXPECT_EQ(exchanges.Next(FINISH), K::ShortEcho);
    EXPECT_EQ(exchanges.Next(FINISH), std::nullopt);
}

TEST(FaultPlan, FirstMatchingEntryActsAndOnlyItUsesAHit) {
    Exchanges exchanges("badsum@5,shortecho@5");
    EXPECT_EQ(exchanges.Next(BLOCK5), K::BadSum);
    EXPECT_EQ(exchanges.Next(BLOCK5), K::ShortEcho);
    EXPECT_EQ(exchanges.Next(BLOCK5), std::nullopt);
}

TEST(FaultPlan, EarlierEntryActingAtTheFrameShadowsLaterOneActingBefore) {
    Exchanges exchanges("shortecho@#1,noack@#1x2");
    EXPECT_EQ(exchanges.Next(BLOCK5), K::ShortEcho);
    EXPECT_EQ(exchanges.Next(BLOCK5), K::NoAck);
}

TEST(FaultPlan, BlockIsUnknownUntilTheFrameArrives) {
    // At the header of exchange 1 the device cannot tell that block 5 is coming, so the noack
    // acts, and the block entry keeps its hit for the next exchange carrying block 5.
    Exchanges exchanges("badsum@5,noack@#1");
    EXPECT_EQ(exchanges.Next(BLOCK5), K::NoAck);
    EXPECT_EQ(exchanges.Next(BLOCK5), K::BadSum);
}

TEST(FaultPlan, UnplugStaysFromItsExchangeOn) {
    Exchanges exchanges("unplug@#3");
    EXPECT_EQ(exchanges.Next(BLOCK5), std::nullopt);
    EXPECT_EQ(exchanges.Next(BLOCK5), std::nullopt);
    EXPECT_EQ(exchanges.Next(BLOCK5), K::Unplug);
    EXPECT_EQ(exchanges.Next(BLOCK5), K::Unplug);
}

TEST(FaultPlan, ExchangesCountEveryHeader) {
    // The device sees the first exchange's broken header and still counts it.
    FaultPlan plan = Plan("nohdr@#1,refuse@#2");
    EXPECT_EQ(plan.AtHeader(1, 4100), K::NoHeader);
    EXPECT_EQ(plan.AtHeader(2, 0), K::Refuse);
    EXPECT_EQ(plan.AtHeader(3, 4100), std::nullopt);
}

} // namespace
} // namespace orvusb
