#include "hid/Hid.h"

// The value Windows gives the HID device interface class, {4D1E55B2-F16F-11CF-88CB-001111000030}.
void WINAPI HidD_GetHidGuid(GUID* hidGuid) {
    *hidGuid = GUID{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
}
