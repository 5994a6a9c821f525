// On Windows the scalar types, constants and error numbers are the system's own.
#pragma once

#include <windows.h>
