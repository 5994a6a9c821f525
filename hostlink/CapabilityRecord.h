// The device's capability record, read the way both the module and the monitor need it.
#pragma once

#include "hid/Hid.h"

// Fills caps from the device's preparsed data; false with the last error of the call that
// failed. The preparsed data is released on every path, and caps holds only what the HID
// layer wrote.
bool ReadCapabilityRecord(HANDLE device, HIDP_CAPS& caps);
