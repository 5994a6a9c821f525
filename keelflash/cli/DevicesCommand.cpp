// keelflash-cli devices: the USB devices of the family that the device library would consider,
// and whether each can be opened now.
#include "Command.h"
#include "CommandPackage.h"
#include "DeviceOption.h"
#include "OrvUSBDevAdvExt.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

class DevicesCommand final : public Command {
public:
    const char* Name() const override { return "devices"; }
    const char* Help() const override {
        return "List the USB devices that an upgrade could use and whether each can be opened";
    }
    void AddOptions(CLI::App& command) override {
        command.add_option("--device", m_device,
                           "Narrow the list: usb:VVVV:PPPP or usb:VVVV:PPPP:SERIAL (sets "
                           "ORVUSB_DEVICE, over the environment)");
    }
    ExitCode Run() override;

private:
    std::string m_device;
};

ExitCode DevicesCommand::Run() {
    ApplyDeviceOption(m_device);

    char reason[ORVUSB_EXT_REASON_SIZE] = "";
    std::vector<OrvUSBAdvExt_DeviceInfo> devices(8);
    int count = 0;
    // The bus may change between the calls; ask again until the list fits.
    for (;;) {
        count = OrvUSBAdvExt_ListDevices(devices.data(), static_cast<unsigned>(devices.size()),
                                         reason, sizeof reason);
        if (count < 0 || static_cast<size_t>(count) <= devices.size())
            break;
        devices.resize(static_cast<size_t>(count));
    }
    if (count < 0) {
        PrintCommandError(std::string("cannot list USB devices: ") +
                          (reason[0] != '\0' ? reason : "the device library gave no reason"));
        return ExitCode::NoDevice;
    }
    if (count == 0) {
        PrintCommandError("no USB device of vendor 0xb464 with the four pipes was found");
        return ExitCode::NoDevice;
    }

    int usable = 0;
    std::printf("%-4s %-7s %-9s %-20s %s\n", "BUS", "ADDRESS", "ID", "SERIAL", "OPENABLE");
    for (int i = 0; i < count; ++i) {
        const OrvUSBAdvExt_DeviceInfo& d = devices[static_cast<size_t>(i)];
        char id[16];
        std::snprintf(id, sizeof id, "%04x:%04x", d.vendorId & 0xFFFF, d.productId & 0xFFFF);
        std::string openable = "yes";
        if (d.status == ORVUSB_EXT_OK) {
            ++usable;
        } else {
            openable = std::string("no: ") +
                       (d.reason[0] != '\0' ? d.reason : DeviceStatusPhrase(d.status));
        }
        std::printf("%03u  %03u     %-9s %-20s %s\n", d.bus, d.address, id,
                    d.serial[0] != '\0' ? d.serial : "-", openable.c_str());
    }
    return usable > 0 ? ExitCode::Done : ExitCode::NoDevice;
}

} // namespace

std::unique_ptr<Command> MakeDevicesCommand() {
    return std::make_unique<DevicesCommand>();
}
