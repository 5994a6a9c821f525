#include "WinUsbBus.h"

#include "Utf16Text.h"

#include <cctype>
#include <cstdlib>

namespace orvusb {
namespace {

constexpr std::uint16_t DEVICE_VENDOR = 0xB464;

UsbError ErrorOf(unsigned long error) {
    switch (error) {
    case 0:
        return UsbError::None;
    case WINUSB_ERROR_ACCESS_DENIED:
        return UsbError::Access;
    case WINUSB_ERROR_SHARING_VIOLATION:
    case WINUSB_ERROR_BUSY:
        return UsbError::Busy;
    case WINUSB_ERROR_SEM_TIMEOUT:
        return UsbError::Timeout;
    case WINUSB_ERROR_GEN_FAILURE:
        return UsbError::Pipe;
    case WINUSB_ERROR_FILE_NOT_FOUND:
    case WINUSB_ERROR_BAD_COMMAND:
    case WINUSB_ERROR_DEVICE_NOT_CONNECTED:
        return UsbError::NoDevice;
    default:
        return UsbError::Io;
    }
}

// An opened device, closed with the handle. The interface is WinUSB's from the open on, so
// claiming it asks nothing more of the system.
class WinUsbHandle final : public UsbDeviceHandle {
public:
    WinUsbHandle(WinUsbSystem& system, WinUsbSystem::Device device)
        : system_(system), device_(device) {}
    ~WinUsbHandle() override { system_.Close(device_); }

    UsbError ReadSerial(std::uint8_t index, std::string& serial) override {
        std::u16string text;
        if (!system_.StringDescriptor(device_, index, text)) {
            return UsbError::Io;
        }
        serial = fileio::Utf8Of(text);
        return UsbError::None;
    }
    UsbError Claim(std::uint8_t) override { return UsbError::None; }
    void Release(std::uint8_t) override {}
    UsbError ClearHalt(std::uint8_t endpoint) override {
        return system_.ResetPipe(device_, endpoint) ? UsbError::None : UsbError::Io;
    }
    UsbError Transfer(const UsbEndpointInfo& endpoint, std::uint8_t* data, int length,
                      unsigned timeout, int& transferred) override {
        unsigned done = 0;
        unsigned long error = 0;
        const bool ok = system_.Transfer(device_, endpoint.address, data,
                                         static_cast<unsigned>(length), timeout, done, error);
        transferred = static_cast<int>(done);
        return ok ? UsbError::None : (error == 0 ? UsbError::Io : ErrorOf(error));
    }

private:
    WinUsbSystem& system_;
    WinUsbSystem::Device device_;
};

class WinUsbBus final : public UsbBus {
public:
    explicit WinUsbBus(std::unique_ptr<WinUsbSystem> system) : system_(std::move(system)) {}

    // Only devices of the kit's vendor are opened to read their descriptors: opening one holds
    // it exclusively for that moment, which no other program's device should suffer.
    UsbError List(std::vector<UsbDeviceInfo>& devices) override {
        devices.clear();
        paths_.clear();
        std::vector<std::string> paths;
        unsigned long error = 0;
        if (!system_->PresentDevicePaths(paths, error)) {
            return ErrorOf(error);
        }
        for (const std::string& path : paths) {
            UsbDeviceInfo info;
            if (!ParseDevicePathIds(path, info.vendor, info.product) ||
                info.vendor != DEVICE_VENDOR) {
                continue;
            }
            WinUsbSystem::Device device = system_->Open(path, error);
            if (device == nullptr) {
                continue; // not bound to WinUSB, or held by another program: not usable now
            }
            WinUsbDeviceDescriptor descriptor;
            UsbInterfaceInfo interface;
            std::vector<WinUsbPipe> pipes;
            const bool described = system_->DeviceDescriptor(device, descriptor) &&
                                   system_->InterfacePipes(device, interface.number, pipes);
            system_->Close(device);
            if (!described) {
                continue;
            }
            info.vendor = descriptor.vendor;
            info.product = descriptor.product;
            info.serialIndex = descriptor.serialIndex;
            for (const WinUsbPipe& pipe : pipes) {
                interface.endpoints.push_back({pipe.endpoint, pipe.type});
            }
            info.interfaces.push_back(std::move(interface));
            info.key = paths_.size();
            // Windows names no bus and address; the position in the listing stands in.
            info.address = static_cast<std::uint8_t>(paths_.size() + 1);
            paths_.push_back(path);
            devices.push_back(std::move(info));
        }
        return UsbError::None;
    }

    UsbError Open(const UsbDeviceInfo& device, std::unique_ptr<UsbDeviceHandle>& handle) override {
        if (device.key >= paths_.size()) {
            return UsbError::NotFound;
        }
        unsigned long error = 0;
        WinUsbSystem::Device opened = system_->Open(paths_[device.key], error);
        if (opened == nullptr) {
            return ErrorOf(error == 0 ? WINUSB_ERROR_GEN_FAILURE : error);
        }
        handle = std::make_unique<WinUsbHandle>(*system_, opened);
        return UsbError::None;
    }

private:
    std::unique_ptr<WinUsbSystem> system_;
    std::vector<std::string> paths_; // of the latest List, by key
};

bool HexField(const std::string& lower, const char* field, std::uint16_t& value) {
    const size_t at = lower.find(field);
    if (at == std::string::npos || at + 4 + 4 > lower.size()) {
        return false;
    }
    const std::string digits = lower.substr(at + 4, 4);
    for (char ch : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(ch))) {
            return false;
        }
    }
    value = static_cast<std::uint16_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
}

} // namespace

bool ParseDevicePathIds(const std::string& path, std::uint16_t& vendor, std::uint16_t& product) {
    std::string lower;
    for (char ch : path) {
        lower += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return HexField(lower, "vid_", vendor) && HexField(lower, "pid_", product);
}

std::unique_ptr<UsbBus> MakeWinUsbBus(std::unique_ptr<WinUsbSystem> system) {
    return std::make_unique<WinUsbBus>(std::move(system));
}

} // namespace orvusb
