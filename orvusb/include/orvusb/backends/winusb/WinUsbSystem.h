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
    WINUSB_ERROR_GEN_FAILURE = 31, // a stalled endpoint, as libusb reads it on Windows
    WINUSB_ERROR_SHARING_VIOLATION = 32,
    WINUSB_ERROR_DEV_NOT_EXIST = 55,
    WINUSB_ERROR_SEM_TIMEOUT = 121,
    WINUSB_ERROR_BUSY = 170,
    WINUSB_ERROR_NO_SUCH_DEVICE = 433,
    WINUSB_ERROR_DEVICE_NOT_CONNECTED = 1167,
};

struct WinUsbDeviceDescriptor {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::uint8_t serialIndex = 0;
};

// One pipe of an interface, in the order WinUSB reports them (the descriptor's order).
struct WinUsbPipe {
    std::uint8_t endpoint = 0; // bit 7 set: IN
    std::uint8_t type = 0;     // 0 control, 1 isochronous, 2 bulk, 3 interrupt
    std::uint16_t maxPacket = 0;
};

// One interface an opened path reaches: the one WinUSB was bound to, then those associated with
// it (the rest of the device, or of its function on a composite device).
struct WinUsbInterface {
    std::uint8_t number = 0;
    std::vector<WinUsbPipe> pipes;
};

// A present USB device: its own path, and on a composite device (whose interfaces the generic
// parent driver serves, each as a device of its own) the paths of its interfaces that declare a
// device interface of their own, as the WinUSB driver's setting gives them.
struct WinUsbPresentDevice {
    std::string path;
    std::vector<std::string> interfacePaths;
};

class WinUsbSystem {
public:
    using Device = void*; // an opened device: its file and its WinUSB handle

    virtual ~WinUsbSystem() = default;

    // The present devices of the USB device interface class, as setupapi names them
    // ("\\?\usb#vid_b464&pid_0001#SERIAL#{a5dcbf10-...}"); false with the error number.
    virtual bool PresentDevices(std::vector<WinUsbPresentDevice>& devices,
                                unsigned long& error) = 0;
    // Opens a device's or an interface's path for WinUSB; null with the error number (WinUSB
    // opens are exclusive; a path bound to another driver fails).
    virtual Device Open(const std::string& path, unsigned long& error) = 0;
    virtual void Close(Device device) = 0;
    virtual bool DeviceDescriptor(Device device, WinUsbDeviceDescriptor& descriptor) = 0;
    // Every interface the opened path reaches, first the one it was opened for.
    virtual bool Interfaces(Device device, std::vector<WinUsbInterface>& interfaces) = 0;
    // The text of string descriptor `index` in `language`; index 0 holds the device's language
    // IDs, one per code unit.
    virtual bool StringDescriptor(Device device, std::uint8_t index, std::uint16_t language,
                                  std::u16string& text) = 0;
    // One transfer on the pipe of `endpoint` (its direction is the endpoint's), on whichever of
    // the device's interfaces has it, waiting at most `timeout` ms; `transferred` is the real
    // count also on failure. A read takes what the device sends up to `length` and, as WinUSB
    // does, may keep the rest of a packet for the next read.
    virtual bool Transfer(Device device, std::uint8_t endpoint, std::uint8_t* data, unsigned length,
                          unsigned timeout, unsigned& transferred, unsigned long& error) = 0;
    virtual bool ResetPipe(Device device, std::uint8_t endpoint) = 0;
};

std::unique_ptr<WinUsbSystem> MakeWindowsUsbSystem();

} // namespace orvusb
