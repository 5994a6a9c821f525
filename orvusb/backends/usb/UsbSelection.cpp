/*
 * Words a selection for messages: a port stands alone, otherwise the vendor comes with whichever
 * of product and serial are set.
 */
#include "orvusb/backends/usb/UsbSelection.h"

#include "fileio/QuotedPath.h"

#include <cstdio>

namespace orvusb {
namespace {

// Pads to four digits: 0x1a becomes "0x001a".
std::string Hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

} // namespace

std::string UsbSelection::Describe() const {
    if (port) {
        return "port " + *port;
    }
    std::string text = "vendor " + Hex4(vendor);
    if (product) {
        text += " product " + Hex4(*product);
    }
    if (serial) {
        text += " serial " + fileio::EscapedText(*serial);
    }
    return text;
}

} // namespace orvusb
