/*
 * Gives each error a fixed text for use in messages; the views refer to string literals and so
 * stay valid throughout the run.
 */
#include "orvusb/backends/usb/UsbBus.h"

namespace orvusb {

std::string_view UsbErrorText(UsbError error) {
    switch (error) {
    case UsbError::None:
        return "success";
    case UsbError::NoDevice:
        return "no such device (it may have been disconnected)";
    case UsbError::Access:
        return "access denied (insufficient permissions)";
    case UsbError::Busy:
        return "resource busy";
    case UsbError::Timeout:
        return "operation timed out";
    case UsbError::Pipe:
        return "pipe error (endpoint stalled)";
    case UsbError::Overflow:
        return "overflow";
    case UsbError::NotFound:
        return "entity not found";
    case UsbError::Io:
        return "input/output error";
    case UsbError::Other:
        return "other error";
    }
    // Reached only by a value without a case above; leaving out a default lets compilers warn
    // about a missing enumerator.
    return "unknown error";
}

} // namespace orvusb
