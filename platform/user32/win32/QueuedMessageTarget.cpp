#include "user32/QueuedMessageTarget.h"

void QueuedMessageTarget::PumpUntil(const std::function<bool()>& done) {
    // A message sent from another thread is handled inside PeekMessage, not returned by it, so
    // the wait is for any input and done() is asked after every round.
    while (!done()) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        if (done()) {
            return;
        }
        MsgWaitForMultipleObjectsEx(0, nullptr, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}
