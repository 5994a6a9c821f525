// The system calls of the WinUSB bus, as an interface of plain types: the real one
// (WinUsbSystemWin32.cpp) calls setupapi.dll and winusb.dll; tests put in a fake, so that the
// bus itself (WinUsbBus.cpp) is tested on any platform without a device.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvusb {

// Windows error numbers that the bus tells apart.
enum : unsigned long {
    WINUSB_ERROR_FILE_NOT_FOUND = 2,
    WINUSB_ERROR_ACCESS_DENIED = 5,
    WINUSB_ERROR_BAD_COMMAND = 22,
    WINUSB_ERROR_GEN_FAILURE = 31,
    WINUSB_ERROR_SHARING_VIOLATION = 32,
    WINUSB_ERROR_SEM_TIMEOUT = 121,
    WINUSB_ERROR_BUSY = 170,
    WINUSB_ERROR_DEVICE_NOT_CONNECTED = 1167,
};

struct WinUsbDeviceDescriptor {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint8_t serialIndex = 0;
};

// One pipe of the interface, in the order WinUSB reports them (the descriptor's order).
struct WinUsbPipe {
    std::uint8_t endpoint = 0; // bit 7 set: IN
    std::uint8_t type = 0;     // 0 control, 1 isochronous, 2 bulk, 3 interrupt
};

class WinUsbSystem {
public:
    using Device = void*; // an opened device: its file and its WinUSB handle

    virtual ~WinUsbSystem() = default;

    // The paths of the present devices of the USB device interface class, as setupapi names
    // them ("\\?\usb#vid_b464&pid_0001#SERIAL#{a5dcbf10-...}"); false with the error number.
    virtual bool PresentDevicePaths(std::vector<std::string>& paths, unsigned long& error) = 0;
    // Opens the device for WinUSB; null with the error number (WinUSB opens are exclusive).
    virtual Device Open(const std::string& path, unsigned long& error) = 0;
    virtual void Close(Device device) = 0;
    virtual bool DeviceDescriptor(Device device, WinUsbDeviceDescriptor& descriptor) = 0;
    // The first interface's number and its pipes.
    virtual bool InterfacePipes(Device device, std::uint8_t& number,
                                std::vector<WinUsbPipe>& pipes) = 0;
    virtual bool StringDescriptor(Device device, std::uint8_t index, std::u16string& text) = 0;
    // One transfer on the pipe of `endpoint` (its direction is the endpoint's), waiting at most
    // `timeout` ms; `transferred` is the real count also on failure.
    virtual bool Transfer(Device device, std::uint8_t endpoint, std::uint8_t* data, unsigned length,
                          unsigned timeout, unsigned& transferred, unsigned long& error) = 0;
    virtual bool ResetPipe(Device device, std::uint8_t endpoint) = 0;
};

std::unique_ptr<WinUsbSystem> MakeWindowsUsbSystem();

} // namespace orvusb
