// The Windows HID library is the system's own (hid.dll).
#pragma once

#include <windows.h>

// MinGW-w64's HID headers declare C functions without saying so to C++.
extern "C" {
#include <hidsdi.h>
}
