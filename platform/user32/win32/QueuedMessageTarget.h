// A message target for threads that have no window of their own (the command line, tests): the
// messages sent to it wait until the owner thread pumps.
#pragma once

#include "User32.h"

#include <functional>

class QueuedMessageTarget : public MessageTarget {
public:
    // Handles messages until done() is true (checked after every batch and before the first
    // wait). Owner thread only, and not from inside a handler.
    void PumpUntil(const std::function<bool()>& done);
};
