// keelflash-cli devices: the devices of the family that the setting names, the form that names
// each alone, and whether each can be opened now.
#include "cli/frame/Command.h"
#include "cli/frame/CommandPackage.h"
#include "cli/frame/DeviceListing.h"
#include "cli/frame/DeviceOption.h"
#include "cli/frame/StandardOutput.h"
#include "fileio/QuotedPath.h"
#include "fileio/TextColumns.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

namespace cli {

namespace {

std::string Quad(unsigned value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value & 0xFFFF);
    return text;
}

std::string Openable(const OrvUSBAdvExt_DeviceInfo& d) {
    if (d.status == ORVUSB_EXT_OK) {
        return "yes";
    }
    return std::string("no: ") + (d.reason[0] != '\0' ? d.reason : DeviceStatusPhrase(d.status));
}

// The table shows each device's texts (its setting, port, serial) escaped in place, padded by
// the columns they take; the JSON list keeps them as they are.
std::string Table(const std::vector<OrvUSBAdvExt_DeviceInfo>& devices) {
    size_t width = 6;
    for (const auto& d : devices) {
        width = std::max(width, fileio::DisplayWidth(fileio::EscapedText(d.setting)));
    }
    std::string text;
    char line[256];
    std::snprintf(line, sizeof line, "%-*s  %-4s %-7s %-8s %-9s %-20s %s\n",
                  static_cast<int>(width), "DEVICE", "BUS", "ADDRESS", "PORT", "ID", "SERIAL",
                  "OPENABLE");
    text += line;
    for (const auto& d : devices) {
        const std::string id = d.emulated ? "emulator" : Quad(d.vendorId) + ":" + Quad(d.productId);
        std::string bus = "-", address = "-";
        if (!d.emulated) {
            std::snprintf(line, sizeof line, "%03u", d.bus);
            bus = line;
            std::snprintf(line, sizeof line, "%03u", d.address);
            address = line;
        }
        std::snprintf(line, sizeof line, "  %-4s %-7s ", bus.c_str(), address.c_str());
        text += fileio::PaddedToColumns(fileio::EscapedText(d.setting), width);
        text += line;
        text += fileio::PaddedToColumns(d.port[0] != '\0' ? fileio::EscapedText(d.port) : "-", 8);
        text += ' ';
        text += fileio::PaddedToColumns(id, 9);
        text += ' ';
        text += fileio::PaddedToColumns(fileio::EscapedText(SerialText(d)), 20);
        text += ' ';
        text += fileio::ShownLine(Openable(d));
        text += '\n';
    }
    return text;
}

std::string Json(const std::vector<OrvUSBAdvExt_DeviceInfo>& devices) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& d : devices) {
        nlohmann::json entry = {
            {"device", d.setting},
            {"kind", d.emulated ? "emulator" : "usb"},
            {"vendor", Quad(d.vendorId)},
            {"product", Quad(d.productId)},
            {"serial", d.serial},
            {"openable", d.status == ORVUSB_EXT_OK},
            {"reason", d.status == ORVUSB_EXT_OK ? "" : Openable(d).substr(4)},
        };
        if (!d.emulated) {
            entry["bus"] = d.bus;
            entry["address"] = d.address;
            entry["port"] = d.port;
        }
        list.push_back(std::move(entry));
    }
    return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

class DevicesCommand final : public Command {
public:
    const char* Name() const override { return "devices"; }
    const char* Help() const override {
        return "List the devices an upgrade could use, the setting that names each alone, and "
               "whether each can be opened";
    }
    void AddOptions(CLI::App& command) override {
        command.add_option("--device", m_device,
                           "Narrow the list: any device form, or several separated by ';' (sets "
                           "ORVUSB_DEVICE, over the environment)");
        command.add_flag("--json", m_json, "Print the list as a JSON array");
    }
    CommandResult Run() override;

private:
    std::string m_device;
    bool m_json = false;
};

CommandResult DevicesCommand::Run() {
    // A reader that went away (`| true`) is a failed write like any other, answered as export
    // answers it: one line and its exit status, not a silent death by SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    ApplyDeviceOption(m_device);
    const std::optional<std::string> setting = DeviceSetting();
    const ListedDevices listed = ListNamedDevices(setting);
    if (!listed.error.empty()) {
        return Failure(ExitCode::NoDevice,
                       "cannot list devices: " + fileio::ShownLine(listed.error));
    }
    if (m_json || !listed.devices.empty()) {
        const fileio::Expected<void> written =
            WriteStandardOutput(m_json ? Json(listed.devices) : Table(listed.devices));
        if (!written) {
            return Failure(ExitCode::CannotWrite, written.Failure());
        }
    }
    int usable = 0;
    for (const auto& d : listed.devices) {
        usable += d.status == ORVUSB_EXT_OK;
    }
    if (listed.devices.empty()) {
        return Failure(ExitCode::NoDevice,
                       std::string("no device of vendor 0xb464 with the four pipes was found") +
                           (setting ? " for ORVUSB_DEVICE=" + fileio::EscapedText(*setting) : ""));
    }
    return usable > 0 ? ExitCode::Done : ExitCode::NoDevice;
}

} // namespace

std::unique_ptr<Command> MakeDevicesCommand() {
    return std::make_unique<DevicesCommand>();
}

} // namespace cli
