/*
 * Checks the parser that turns the text of a fault list into entries of kind, target, number and
 * count, or into one error message. Well-formed lists are compared entry by entry with the
 * expected result. Malformed ones must give an error that names the environment variable, and one
 * case also pins down the position, the quoted entry and the hint about allowed targets.
 */
#include "orvusb/backends/emulator/FaultList.h"

#include <gtest/gtest.h>

namespace orvusb {
namespace {

using K = FaultKind;
using T = FaultTarget;

// One text and the entries it must give, in the same order. In an entry the number is the exchange
// or block and is 0 for finish; the count is 1 when the text gives none. So "noack@#12x3" becomes
// number 12 with count 3.
struct GoodList {
    const char* text;
    std::vector<FaultEntry> entries;
};

TEST(FaultList, ParsesEveryKindAndTargetForm) {
    const GoodList cases[] = {
        {"", {}},
        {"nohdr@#1", {{K::NoHeader, T::Exchange, 1, 1}}},
        {"noack@#12x3", {{K::NoAck, T::Exchange, 12, 3}}},
        {"refuse@finish", {{K::Refuse, T::Finish, 0, 1}}},
        {"timeout@finishx2", {{K::Timeout, T::Finish, 0, 2}}},
        {"unplug@#40", {{K::Unplug, T::Exchange, 40, 1}}},
        {"unplug@finishx5", {{K::Unplug, T::Finish, 0, 5}}},
        {"shortframe@3766", {{K::ShortFrame, T::Block, 3766, 1}}},
        {"shortecho@0x6", {{K::ShortEcho, T::Block, 0, 6}}},
        {"badsum@#2", {{K::BadSum, T::Exchange, 2, 1}}},
        {"mismatch@finish", {{K::Mismatch, T::Finish, 0, 1}}},
        {"badsum@65535", {{K::BadSum, T::Block, 65535, 1}}},
        {"badsum@0x10", {{K::BadSum, T::Block, 0, 10}}}, // decimal block 0, COUNT 10: not hex
        {"noack@#3,badsum@7x2,refuse@finish",
         {{K::NoAck, T::Exchange, 3, 1},
          {K::BadSum, T::Block, 7, 2},
          {K::Refuse, T::Finish, 0, 1}}},
    };
    for (const GoodList& good : cases) {
        SCOPED_TRACE(good.text);
        const auto parsed = ParseFaultList(good.text);
        // The message is fetched only when the assertion fails, which is when the variant holds
        // the error.
        ASSERT_TRUE(std::holds_alternative<std::vector<FaultEntry>>(parsed))
            << std::get<FaultListError>(parsed).message;
        EXPECT_EQ(std::get<std::vector<FaultEntry>>(parsed), good.entries);
    }
}

// Each text breaks one rule of the syntax or of a range, so a parser that skips a check fails
// under that text's trace. The kinds that act before the frame arrives cannot name a block, since
// the block number is only known from the frame.
TEST(FaultList, RefusesMalformedLists) {
    const char* cases[] = {
        ",",         // empty entries
        "noack@#1,", // trailing comma
        ",noack@#1", // leading comma
        "noack",     // no target
        "noack@",    // empty target
        "@#1",       // empty kind
        "NOACK@#1",  // kinds are lower case
        "nack@#1",   // unknown kind
        "noack@#0",  // exchanges count from 1
        "noack@#",   // no number
        "noack@#-1", // no signs
        "noack@#+1",
        "badsum@ 5", // no spaces
        "badsum@5 ",
        "noack@#1x0",                  // COUNT at least 1
        "noack@#1x",                   // COUNT missing
        "noack@#1x2x3",                // one COUNT
        "badsum@65536",                // a block number travels in 16 bits
        "badsum@99999999999999999999", // overflow
        "badsum@end",                  // unknown target
        "badsum@finish2",
        "noack@5", // before the frame: no block target
        "nohdr@0",
        "refuse@12x2",
        "timeout@3",
        "unplug@7",
        "noack@#1;badsum@2", // wrong separator
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const auto parsed = ParseFaultList(text);
        ASSERT_TRUE(std::holds_alternative<FaultListError>(parsed));
        // Whoever set the variable has to recognise it in the message, whichever rule was broken.
        EXPECT_NE(std::get<FaultListError>(parsed).message.find("ORVUSB_EMULATOR_FAULTS"),
                  std::string::npos);
    }
}

TEST(FaultList, ErrorNamesTheEntryAndItsPosition) {
    // The first entry is valid and the second is not, so the reported position shows that entries
    // are counted from 1.
    const auto parsed = ParseFaultList("badsum@5,noack@9");
    ASSERT_TRUE(std::holds_alternative<FaultListError>(parsed));
    const std::string& message = std::get<FaultListError>(parsed).message;
    EXPECT_NE(message.find("entry 2 \"noack@9\""), std::string::npos) << message;
    // For a kind that acts before the frame, the message lists just the two targets it accepts.
    EXPECT_NE(message.find("#N or finish"), std::string::npos) << message;
}

} // namespace
} // namespace orvusb
