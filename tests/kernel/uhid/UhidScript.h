// The uhid program's script: one command per line, executed in order, while the devices already
// created keep answering the kernel's requests in between.
//
//   create NAME [vendor=HEX] [product=HEX] [version=HEX] [serial=TEXT] [name=TEXT] rdesc HEX...
//   on-get NAME feature|input ID reply HEX...     standing answer to HIDIOCGFEATURE/HIDIOCGINPUT
//   on-get NAME feature|input ID error ERRNO
//   on-set NAME feature|output ID ok|error ERRNO  answer to HIDIOCSFEATURE (set-report requests)
//   input NAME HEX...                             one input report (report ID first)
//   expect NAME output|set-feature|set-output HEX... [within MS]
//   wait-opened NAME [within MS]                  until some process has the hidraw node open
//   wait-closed NAME [within MS]                  until no process has it open
//   wait-file PATH [within MS]                    until PATH exists (a test's go-ahead)
//   touch PATH                                    creates PATH (our go-ahead to a test)
//   wait-ms MS
//   destroy NAME                                  unplugs the device
//   print TEXT                                    writes TEXT as a line to standard output
// HEX is a list of byte values in hexadecimal ("05 1a ff"); IDs and ERRNO are decimal or 0x-hex.
// Replies and expectations are the bytes on the wire, and the device answers as a USB device
// behind usbhid does: for report number 0 (a device without report IDs) the host puts a 0 in
// front of a reply, and the device receives set reports and outputs without their leading 0.
// '#' starts a comment line. Waits without "within" give up after 20 s.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace uhid_script {

enum class Op {
    Create,
    OnGet,
    OnSet,
    Input,
    Expect,
    WaitOpened,
    WaitClosed,
    WaitFile,
    Touch,
    WaitMs,
    Destroy,
    Print,
};

// What a report request or event concerns, as the kernel tells uhid.
enum class ReportKind { Feature, Input, Output };

struct CreateArgs {
    std::uint32_t vendor = 0xB464;
    std::uint32_t product = 0x0001;
    std::uint32_t version = 0x0100;
    std::string serial;
    std::string productName;
    std::vector<std::uint8_t> descriptor;
};

struct Command {
    Op op;
    int line = 0;
    std::string device; // NAME, or PATH for wait-file/touch, or TEXT for print
    CreateArgs create;
    ReportKind kind = ReportKind::Feature;
    // Expect: the event kinds "output" (UHID_OUTPUT of an output report), "set-feature" and
    // "set-output" (UHID_SET_REPORT).
    bool expectSetReport = false;
    std::uint8_t reportId = 0;
    int error = 0; // errno for an error answer, 0 for a good one
    std::vector<std::uint8_t> bytes;
    int milliseconds = 20000;
};

struct ParseError {
    int line;
    std::string message;
};

// Parses one line; std::nullopt for a blank or comment line. Throws nothing: a malformed line
// is reported through `error`.
std::optional<Command> ParseLine(std::string_view text, int line, std::optional<ParseError>& error);

std::string HexString(const std::uint8_t* bytes, std::size_t count);

} // namespace uhid_script
