/*
 * Turns the text of ORVUSB_DEVICE into device selections and selections back into text.
 * ParseDeviceList cuts the text at the separator and gives each item to ParseOneForm, which picks
 * the USB or the emulator parser by its prefix; ParseDeviceSetting builds on that and accepts
 * exactly one form. Errors are returned as values: the inner parsers quote the item and say what
 * is wrong, and ParseDeviceList puts the setting's name in front. In the other direction,
 * UsbDeviceFormOf chooses between serial and port, and FormatDeviceForm does the writing.
 */
#include "orvusb/core/DeviceSetting.h"

#include "orvusb/backends/emulator/FaultList.h"

#include <cstdio>
#include <cstdlib>

namespace orvusb {
namespace {

// What to do instead of naming several devices.
constexpr const char* SEVERAL_DEVICES_HINT =
    "uses one (keelflash-cli upgrade --all runs one process for each)";

// Shown when a value fits no form; it has to be kept in step with what ParseOneForm accepts.
constexpr const char* FORMS =
    "usb, usb:VVVV:PPPP, usb:VVVV:PPPP:SERIAL (hexadecimal vendor and product), usb@PORT (bus and "
    "ports, as 1-4.2), emulator, emulator:FILE or emulator+FAULTS:FILE";

// Takes exactly four digits in either case, with no sign or "0x". "1a2B" runs through 1, 26 and
// 418 to 6699, which is 0x1A2B.
std::optional<std::uint16_t> ParseHexQuad(std::string_view text) {
    if (text.size() != 4) {
        return std::nullopt;
    }
    unsigned value = 0;
    for (char c : text) {
        unsigned digit;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
    }
    // Four hexadecimal digits reach 0xFFFF at most, so the cast loses nothing.
    return static_cast<std::uint16_t>(value);
}

// A decimal number of 1 to 3 digits without a leading zero, from 1 to 255 (or 0 when allowed).
bool IsPortNumber(std::string_view text, unsigned lowest) {
    // Three digits keep the sum at 999 or less, so it cannot overflow. Refusing "01" leaves one
    // spelling for each number; a lone "0" passes here and is left to `lowest`.
    if (text.empty() || text.size() > 3 || (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= lowest && value <= 255;
}

// "BUS-PORT[.PORT...]": the bus from 1, then at least one port, up to the seven hub tiers USB
// allows.
bool IsPortPath(std::string_view path) {
    // Cuts at the first dash; a second one lands in a port number and fails there as no digit.
    const std::size_t dash = path.find('-');
    if (dash == std::string_view::npos || !IsPortNumber(path.substr(0, dash), 1)) {
        return false;
    }
    std::string_view ports = path.substr(dash + 1);
    unsigned tiers = 0;
    for (;;) {
        const std::size_t dot = ports.find('.');
        // Without a dot, substr takes all that is left, so the last port gets the same check.
        // "1-4.2" checks "4" and then "2" and ends at two tiers; "1-4." fails on the empty text
        // after the dot, and an eighth port fails the count.
        if (!IsPortNumber(ports.substr(0, dot), 1) || ++tiers > 7) {
            return false;
        }
        if (dot == std::string_view::npos) {
            return true;
        }
        ports = ports.substr(dot + 1);
    }
}

// Writes lower case padded to four digits, as 0001 for 1, which ParseHexQuad reads back. Five
// bytes with the terminator fit the buffer.
std::string Quad(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", value);
    return text;
}

// "\"VALUE\" WHY"; the caller says which setting it was part of.
DeviceSettingError Malformed(std::string_view value, const std::string& why = {}) {
    // Appended piece by piece: GCC 12's 32-bit string concatenation warns falsely (-Wrestrict).
    std::string message = "\"";
    message.append(value);
    message.append("\" ");
    // An empty reason means the value resembles no form, so all of them are listed instead.
    if (why.empty()) {
        message.append("is not one of ");
        message.append(FORMS);
    } else {
        message.append(why);
    }
    return {message};
}

DeviceSetting ParseUsbForm(std::string_view value) {
    // Drops "usb:", which the caller has already checked for.
    const std::string_view rest = value.substr(4);
    // VVVV:PPPP, then optionally :SERIAL, which is taken as it stands (it may contain colons).
    if (rest.size() < 9 || rest[4] != ':') {
        return Malformed(value);
    }
    // The size check above guarantees four characters for each half, so neither substr can run
    // short.
    const auto vendor = ParseHexQuad(rest.substr(0, 4));
    const auto product = ParseHexQuad(rest.substr(5, 4));
    if (!vendor || !product) {
        return Malformed(value);
    }
    UsbSelection selection{*vendor, *product};
    // Whatever follows the product must be a colon and at least one character; "usb:1234:5678:"
    // with nothing after the last colon is refused rather than read as having no serial.
    if (rest.size() > 9) {
        if (rest[9] != ':' || rest.size() == 10) {
            return Malformed(value);
        }
        selection.serial = std::string(rest.substr(10));
    }
    return selection;
}

DeviceSetting ParseEmulatorForm(std::string_view value) {
    // "emulator:FILE" or "emulator+FAULTS:FILE": a fault list never holds a colon, so the first
    // colon ends it and the file name may hold any.
    std::string_view rest = value.substr(8);
    EmulatorSelection selection;
    if (rest.starts_with('+')) {
        // For "+FAULTS:a:b" the first colon is at 7, so the faults are the 6 characters after the
        // plus and the file is "a:b".
        const std::size_t colon = rest.find(':');
        if (colon == std::string_view::npos) {
            return Malformed(value, "gives faults but no flash file (emulator+FAULTS:FILE)");
        }
        selection.faults = std::string(rest.substr(1, colon - 1));
        if (selection.faults.empty()) {
            return Malformed(value, "has a '+' but no fault list (emulator+FAULTS:FILE)");
        }
        // Parsed only to refuse a bad list early; the selection keeps the text, which
        // FormatDeviceForm writes out again.
        const auto parsed = ParseFaultList(selection.faults);
        if (const auto* error = std::get_if<FaultListError>(&parsed)) {
            return Malformed(value, "has a malformed fault list: " + error->message);
        }
        // Keeps the colon, so that from here both spellings look like ":FILE" and share the check
        // below.
        rest = rest.substr(colon);
    }
    if (!rest.starts_with(':') || rest.size() == 1) {
        return Malformed(value, rest.starts_with(':') ? "names no flash file" : "");
    }
    selection.flash = std::string(rest.substr(1));
    return selection;
}

// The whole words are compared before the prefixes, and a value such as "usbx" that matches
// neither falls through to the list of forms.
DeviceSetting ParseOneForm(std::string_view value) {
    if (value == "usb") {
        return UsbSelection{};
    }
    if (value == "emulator") {
        return EmulatorSelection{};
    }
    if (value.starts_with("usb@")) {
        if (!IsPortPath(value.substr(4))) {
            return Malformed(value, "names no bus and port path (usb@BUS-PORT[.PORT...], as "
                                    "usb@1-4.2; 'keelflash-cli devices' shows each device's)");
        }
        return UsbSelection::AtPort(std::string(value.substr(4)));
    }
    if (value.starts_with("usb:")) {
        return ParseUsbForm(value);
    }
    if (value.starts_with("emulator:") || value.starts_with("emulator+")) {
        return ParseEmulatorForm(value);
    }
    return Malformed(value);
}

} // namespace

// An absent value means one default USB selection, while a value that is present but empty is an
// error. The first bad item ends the parsing, and a successful result holds at least one form.
DeviceList ParseDeviceList(std::optional<std::string_view> value) {
    if (!value) {
        return std::vector<DeviceForm>{UsbSelection{}};
    }
    std::vector<DeviceForm> forms;
    std::string_view rest = *value;
    for (;;) {
        const std::size_t end = rest.find(DEVICE_LIST_SEPARATOR);
        const std::string_view item = rest.substr(0, end);
        // After an emulator's flash file, what is no form at all is most likely the rest of the
        // file's name, which the list separator cut off.
        const auto* previous =
            forms.empty() ? nullptr : std::get_if<EmulatorSelection>(&forms.back());
        // In "emulator:a;b.bin" the item "b.bin" follows a form with a flash file and starts like
        // no form, so the message explains the separator instead of calling it an unknown form. A
        // bare "emulator" before it does not lead here, as it names no file.
        if (previous != nullptr && previous->flash && !item.starts_with("usb") &&
            !item.starts_with("emulator")) {
            // Appended piece by piece, as in Malformed.
            std::string message = "ORVUSB_DEVICE=\"";
            message.append(*value);
            message.append("\": a flash file's name cannot hold ';', which separates the device "
                           "forms of a list (\"");
            message.append(item);
            message.append("\" after \"");
            message.append(*previous->flash);
            message.append("\" is no device form); name a file without one");
            return DeviceSettingError{message};
        }
        // Catches an empty value as well as a leading, doubled or trailing separator.
        if (item.empty()) {
            return DeviceSettingError{"ORVUSB_DEVICE=\"" + std::string(*value) +
                                      "\" has an empty device form (forms are separated by one "
                                      "';')"};
        }
        DeviceSetting form = ParseOneForm(item);
        if (auto* error = std::get_if<DeviceSettingError>(&form)) {
            // When the item is the whole value, the inner message already quotes all of it;
            // otherwise the full list is quoted first and the form after it.
            if (item.size() == value->size()) {
                error->message = "ORVUSB_DEVICE=" + error->message;
            } else {
                error->message =
                    "ORVUSB_DEVICE=\"" + std::string(*value) + "\": the form " + error->message;
            }
            return std::move(*error);
        }
        // The error case is gone by now, so the selection moves from the three-way result into the
        // two-way DeviceForm.
        if (auto* usb = std::get_if<UsbSelection>(&form)) {
            forms.emplace_back(std::move(*usb));
        } else {
            forms.emplace_back(std::get<EmulatorSelection>(std::move(form)));
        }
        if (end == std::string_view::npos) {
            return forms;
        }
        rest = rest.substr(end + 1);
    }
}

DeviceSetting ParseDeviceSetting(std::optional<std::string_view> value) {
    DeviceList list = ParseDeviceList(value);
    if (auto* error = std::get_if<DeviceSettingError>(&list)) {
        return std::move(*error);
    }
    auto& forms = std::get<std::vector<DeviceForm>>(list);
    // Only a value that is present can give more than one form, so reading `*value` in this branch
    // has something to read.
    if (forms.size() != 1) {
        return DeviceSettingError{"ORVUSB_DEVICE=\"" + std::string(*value) + "\" names " +
                                  std::to_string(forms.size()) + " devices; the device library " +
                                  SEVERAL_DEVICES_HINT};
    }
    if (auto* usb = std::get_if<UsbSelection>(&forms.front())) {
        return std::move(*usb);
    }
    return std::get<EmulatorSelection>(std::move(forms.front()));
}

// A bare "emulator" is written whenever no flash file is set. For USB the port is looked at before
// anything else, so a selection with a port is written by port alone.
std::string FormatDeviceForm(const DeviceForm& form) {
    if (const auto* emulator = std::get_if<EmulatorSelection>(&form)) {
        if (!emulator->flash) {
            return "emulator";
        }
        return (emulator->faults.empty() ? "emulator:" : "emulator+" + emulator->faults + ":") +
               *emulator->flash;
    }
    const auto& usb = std::get<UsbSelection>(form);
    if (usb.port) {
        return "usb@" + *usb.port;
    }
    if (!usb.product) {
        return usb.vendor == DEVICE_VENDOR ? "usb" : "usb:" + Quad(usb.vendor);
    }
    std::string text = "usb:" + Quad(usb.vendor) + ":" + Quad(*usb.product);
    return usb.serial ? text + ":" + *usb.serial : text;
}

// Prefers the serial, which stays with the device when it is plugged in elsewhere, and uses the
// port when the serial is empty, shared, or not plain enough to be typed in a setting.
std::string UsbDeviceFormOf(std::uint16_t vendor, std::uint16_t product, const std::string& serial,
                            const std::string& port, bool serialShared) {
    bool plain = !serial.empty() && !serialShared;
    // Bytes are taken as unsigned so that those from 0x80 up are not mistaken for control
    // characters. "AB 12" falls back to the port for its space, and a serial with the separator
    // does too, since ParseDeviceList would cut it in two.
    for (unsigned char c : serial) {
        plain = plain && c > 0x20 && c != 0x7F && c != DEVICE_LIST_SEPARATOR;
    }
    if (plain) {
        return FormatDeviceForm(UsbSelection{vendor, product, serial});
    }
    return "usb@" + port;
}

// Keeps an unset variable apart from an empty one: unset selects the default USB device, empty is
// reported as an error.
DeviceSetting ReadDeviceSetting() {
    const char* value = std::getenv("ORVUSB_DEVICE");
    return ParseDeviceSetting(value ? std::optional<std::string_view>(value) : std::nullopt);
}

} // namespace orvusb
