// Preloaded into keelflash-cli by its tests: a library that starts a thread before main, as one
// that starts libusb from a constructor would. The thread blocks no signal, so a signal sent to
// the process may be handed to it whatever main blocks later.
#include <pthread.h>
#include <unistd.h>

namespace {

void* Idle(void*) {
    for (;;) {
        ::pause();
    }
    return nullptr;
}

__attribute__((constructor)) void StartEarlyThread() {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, Idle, nullptr) == 0) {
        pthread_detach(thread);
    }
}

} // namespace
