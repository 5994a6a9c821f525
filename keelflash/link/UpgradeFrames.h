// Every frame that a successful upgrade of the loaded flash image puts on the frame pipe, in the
// order the run sends them: each non-blank block's write from block 3766 down to 0, then the
// finishing command, each with its sum, built by the commands' own frame builders.
#pragma once

#include <bitset>
#include <cstddef>
#include <cstdint>
#include <functional>

using UpgradeFrameSink = std::function<void(const uint8_t* frame, size_t length)>;

// `written`, when given, names the only blocks that can differ from the erased fill (as a load
// reports them); the others are known blank without being decoded. Returns the blocks sent;
// `sent`, when given, receives which they are.
unsigned ForEachUpgradeFrame(const UpgradeFrameSink& take,
                             const std::bitset<4096>* written = nullptr,
                             std::bitset<4096>* sent = nullptr);
