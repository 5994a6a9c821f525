// hostlink-monitor: loads the module's library and runs its exported console routine `main`, so
// that a technician can watch the device from a shell.
//
// The library refers to interpreter symbols that an extension module finds in the interpreter
// that loads it. This program is linked against that interpreter's libpython (never started) so
// that those references resolve when the library is loaded here.
#include "hostlink/MonitorOptions.h"

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

#ifndef HOSTLINK_MODULE_PATH
#error "HOSTLINK_MODULE_PATH must name the module library to load"
#endif

namespace {

// An installed monitor names its module relative to its own folder, so that the installed tree
// works wherever it was unpacked (a package's staging folder, another prefix).
std::string DefaultModulePath() {
    const std::string path = HOSTLINK_MODULE_PATH;
    if (path.empty() || path.front() == '/') {
        return path;
    }
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) {
        return path;
    }
    const std::string exe(self, static_cast<size_t>(length));
    return exe.substr(0, exe.find_last_of('/') + 1) + path;
}

} // namespace

int main(int argc, char** argv) {
    if (std::optional<int> status = AnswerMonitorOptions(argc, argv)) {
        return *status;
    }
    // HOSTLINK_LIBRARY names another build of the module for the same interpreter.
    const char* library = std::getenv("HOSTLINK_LIBRARY");
    const std::string defaultPath = DefaultModulePath();
    if (library == nullptr || *library == '\0') {
        library = defaultPath.c_str();
    }
    void* module = dlopen(library, RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        std::fprintf(stderr, "hostlink-monitor: cannot load %s: %s\n", library, dlerror());
        return 1;
    }
    using Entry = int (*)(int, char**);
    auto entry = reinterpret_cast<Entry>(dlsym(module, "main"));
    if (entry == nullptr) {
        std::fprintf(stderr, "hostlink-monitor: %s exports no main: %s\n", library, dlerror());
        return 1;
    }
    int result = entry(argc, argv);
    if (result == 0) {
        return 0;
    }
    std::fflush(stdout);
    std::fprintf(stderr, "hostlink-monitor: the monitor ended with error %d\n", result);
    return 1;
}
