#include "hostlink/OpenedHandles.h"

#include "kernel32/Kernel32.h"

#include <cstdint>
#include <set>

namespace {
// Module functions run with the interpreter lock held, which serialises every use.
std::set<int>& openedHandles() {
    static std::set<int>* handles = new std::set<int>; // used until the very end of the process
    return *handles;
}
} // namespace

void RememberOpenedHandle(int handle) {
    openedHandles().insert(handle);
}

bool ForgetOpenedHandle(int handle) {
    return openedHandles().erase(handle) != 0;
}

HANDLE OpenedHandle(int handle) {
    if (openedHandles().count(handle) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_HANDLE_VALUE;
    }
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(handle));
}
