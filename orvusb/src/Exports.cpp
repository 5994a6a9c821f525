// Placeholder bodies so that users can build against the headers; the backends follow.
#include "OrvUSBDevAdv.h"
#include "OrvUSBDevAdvExt.h"

extern "C" {
unsigned int OrvUSBAdv_WriteData(unsigned int, unsigned char*, unsigned int, unsigned int) {
    return 0;
}
unsigned int OrvUSBAdv_ReadData(unsigned int, unsigned char*, unsigned int, unsigned int) {
    return 0;
}
int OrvUSBAdvExt_Probe(char* reason, unsigned int reasonSize) {
    if (reason != nullptr && reasonSize > 0) {
        reason[0] = '\0';
    }
    return ORVUSB_EXT_OPEN_FAILED;
}
int OrvUSBAdvExt_ListDevices(OrvUSBAdvExt_DeviceInfo*, unsigned int, char* reason,
                             unsigned int reasonSize) {
    if (reason != nullptr && reasonSize > 0) {
        reason[0] = '\0';
    }
    return -1;
}
void OrvUSBAdvExt_Reset(void) {}
void OrvUSBAdvExt_SetEmulatorSleep(OrvUSBAdvExt_SleepFunction, void*) {}
int OrvUSBAdvExt_GetEmulatorCounters(OrvUSBAdvExt_EmulatorCounters*) { return 0; }
int OrvUSBAdvExt_ReadEmulatorFlash(unsigned int, unsigned char*, unsigned int) { return 0; }
}
