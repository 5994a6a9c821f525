// The handles that OpenDevice handed to scripts. On Linux a handle is a file descriptor, and a
// plain integer from a script could name one of the interpreter's own files (CloseDevice(0) would
// close standard input): the module acts only on handles it opened itself.
#pragma once

#include "wintypes/WinTypes.h"

void RememberOpenedHandle(int handle);

// True and forgotten when the module opened handle; false otherwise.
bool ForgetOpenedHandle(int handle);

// The handle as the layer takes it, or INVALID_HANDLE_VALUE with ERROR_INVALID_HANDLE set when
// the module did not open it.
HANDLE OpenedHandle(int handle);
