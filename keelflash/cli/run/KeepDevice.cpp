/*
 * Shuts the device library down first, then asks whether saving the emulated flash failed.
 */
#include "cli/run/KeepDevice.h"

#include "orvusb/OrvUSBDevAdvExt.h"

namespace cli {

bool KeepDevice() {
    OrvUSBAdvExt_Shutdown();
    char reason[ORVUSB_EXT_REASON_SIZE] = "";
    return OrvUSBAdvExt_GetFlashSaveFailure(reason, sizeof reason) == 0;
}

} // namespace cli
