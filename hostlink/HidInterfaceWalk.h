// The walk over the present HID interfaces that GetDevice and the monitor share: each interface
// is opened for reading and writing without sharing and its attributes are read; interfaces that
// cannot be examined that far are skipped silently.
#pragma once

#include "hid/Hid.h"
#include "wintypes/WinTypes.h"

#include <functional>

enum class WalkVerdict {
    Next, // close the handle, go on with the next interface
    Keep, // the walk ends; the handle stays open and now belongs to the visitor
    Stop, // close the handle and end the walk
};

// path is valid only during the call.
using HidInterfaceVisitor =
    std::function<WalkVerdict(HANDLE device, const char* path, const HIDD_ATTRIBUTES& attributes)>;

// Enumeration errors other than the end skip their index; this many in a row end the walk, so
// that it always ends whatever the set-up library answers.
constexpr DWORD MAX_CONSECUTIVE_ENUMERATION_ERRORS = 64;
constexpr DWORD MAX_INTERFACE_INDEX = 65536;

// False, with the last error from the set-up library, when the device information set cannot be
// obtained; true once the walk has ended. A device of the family that could not be opened for
// want of rights is told of on the module's error stream (UnreachableNode.h) and, unless the
// visitor kept a handle, leaves ERROR_ACCESS_DENIED as the last error.
bool WalkHidInterfaces(const HidInterfaceVisitor& visit);
