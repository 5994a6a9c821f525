// keelflash-gadget: the upgrade device as a real USB device on an emulated controller
// (dummy_hcd), made with configfs and FunctionFS and answered by the library's device model.
//
//   keelflash-gadget [--name NAME] [--serial TEXT] [--product HEX] [--udc UDC] [--ready FILE]
//                    [--trace]
//
// The same settings as the library's emulator: ORVUSB_EMULATOR_FAULTS (the fault list) and
// ORVUSB_EMULATOR_FLASH (the flash file, read at start, written after every finishing frame and
// at exit). Prints "ready NAME" (and creates FILE) once the host has configured the device.
// SIGTERM or SIGINT unplugs the device, keeps the flash and ends the program. Tests unplug and
// re-plug it by writing the configfs UDC file of gadget NAME.
// --trace prints "exchange N at SECONDS" (the clock of /proc/uptime) for every header received.
// Exit status: 0 stopped, 1 the flash could not be kept, 2 a bad setting or the gadget could not
// be made.
#include "ConfigfsGadget.h"
#include "FunctionFsPipes.h"
#include "GadgetDevice.h"

#include "orvusb/backends/emulator/FaultList.h"
#include "orvusb/backends/emulator/FlashFile.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<bool> g_stop{false};

void OnStop(int) {
    g_stop = true;
}

struct Options {
    std::string name = "keelflash";
    std::string udc;
    std::string ready;
    bool trace = false;
    gadget::GadgetIdentity identity;
};

bool ParseOptions(int argc, char** argv, Options& options) {
    options.identity.serial = "KF-GADGET-0001";
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--trace") {
            options.trace = true;
            continue;
        }
        if (i + 1 >= argc) {
            return false;
        }
        const std::string value = argv[++i];
        if (option == "--name") {
            options.name = value;
        } else if (option == "--serial") {
            options.identity.serial = value;
        } else if (option == "--udc") {
            options.udc = value;
        } else if (option == "--ready") {
            options.ready = value;
        } else if (option == "--product") {
            options.identity.product =
                static_cast<std::uint16_t>(std::strtoul(value.c_str(), nullptr, 16));
        } else {
            return false;
        }
    }
    return !options.name.empty();
}

void Touch(const std::string& path) {
    const std::string temporary = path + ".part";
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        ::close(fd);
        ::rename(temporary.c_str(), path.c_str());
    }
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        std::fprintf(stderr, "usage: keelflash-gadget [--name NAME] [--serial TEXT] "
                             "[--product HEX] [--udc UDC] [--ready FILE] [--trace]\n");
        return 2;
    }
    std::vector<orvusb::FaultEntry> faults;
    if (const char* list = std::getenv("ORVUSB_EMULATOR_FAULTS")) {
        auto parsed = orvusb::ParseFaultList(list);
        if (auto* error = std::get_if<orvusb::FaultListError>(&parsed)) {
            std::fprintf(stderr, "keelflash-gadget: ORVUSB_EMULATOR_FAULTS: %s\n",
                         error->message.c_str());
            return 2;
        }
        faults = std::get<std::vector<orvusb::FaultEntry>>(parsed);
    }
    std::optional<orvusb::FlashFile> flash;
    if (const char* path = std::getenv("ORVUSB_EMULATOR_FLASH"); path && *path) {
        auto opened = orvusb::FlashFile::Open(path);
        if (auto* refused = std::get_if<std::string>(&opened)) {
            std::fprintf(stderr, "keelflash-gadget: ORVUSB_EMULATOR_FLASH: %s\n", refused->c_str());
            return 2;
        }
        flash.emplace(std::get<orvusb::FlashFile>(std::move(opened)));
    }

    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    try {
        ::mkdir("/run/keelflash-gadget", 0755);
        gadget::ConfigfsGadget usb(options.name, options.identity,
                                   "/run/keelflash-gadget/" + options.name);
        gadget::FunctionFsPipes pipes(usb.MountPoint());
        gadget::GadgetDevice device(std::move(faults), std::move(flash), usb, pipes, options.trace);
        if (const auto failure = device.LoadFlash()) {
            std::fprintf(stderr, "keelflash-gadget: %s\n", failure->c_str());
            return 2;
        }
        usb.Bind(options.udc);
        if (pipes.WaitConfigured(g_stop)) {
            if (!options.ready.empty()) {
                Touch(options.ready);
            }
            std::printf("ready %s\n", options.name.c_str());
            std::fflush(stdout);
        }
        device.Serve(g_stop);
        if (usb.Bound()) {
            usb.Unbind();
        }
        return device.KeepFlash() ? 0 : 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "keelflash-gadget: %s\n", error.what());
        return 2;
    }
}
