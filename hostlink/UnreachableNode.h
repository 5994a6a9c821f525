// What the walk over the HID interfaces says about an interface it could not open: a device of
// the family that the user may not open is no device to the walk, and without a word the module
// and the monitor would behave as if none were plugged in.
#pragma once

#include "wintypes/WinTypes.h"

// Called with the path of an interface that CreateFileA refused, and the error it gave. True
// when the interface is a device of vendor 0xB464 that access rights keep out: the first time
// for each path, one line on the module's error stream (HostlinkStreams.h) names it, the reason
// and the rule that lets the user open it.
bool TellOfUnreachableNode(const char* path, DWORD error);
