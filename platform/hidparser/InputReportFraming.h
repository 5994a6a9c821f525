// How the input reports of a device travel on Linux, and what a reader must do to hand them over
// as the Windows HID class driver does: byte 0 the report ID (0 on a device that declares none),
// and every report as long as the capability record says.
#pragma once

#include "wintypes/WinTypes.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct InputReportFraming {
    // Some input report stands under a Report ID: hidraw's read() then gives that ID as byte 0.
    // Otherwise read() starts with the report's data and Windows' byte 0 is missing.
    bool numbered = false;
    // The longest input report of any top-level collection, ID byte included: the
    // InputReportByteLength of the node's capability record, and the least a read may ask for.
    USHORT reportByteLength = 0;
};

// Parses the descriptor once for both; false with the parser's message when it is malformed.
bool DescribeInputReportFraming(const uint8_t* descriptor, size_t length,
                                InputReportFraming& framing, std::string* error);
