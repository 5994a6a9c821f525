/* Functions of the device library beside the two pipe calls, for tools that want to know before a
 * run whether the device can be used (keelflash-cli), and for tests that drive the built-in
 * emulator. None of them is needed to move data: OrvUSBDevAdv.h alone is the pipe interface.
 *
 * Settings: ORVUSB_DEVICE chooses the device ("usb" or unset, "usb:VVVV:PPPP",
 * "usb:VVVV:PPPP:SERIAL", "usb@PORT" such as "usb@1-4.2", "emulator", "emulator:FILE",
 * "emulator+FAULTS:FILE"); ORVUSB_EMULATOR_FLASH and ORVUSB_EMULATOR_FAULTS configure the
 * "emulator" form. For listings, ORVUSB_DEVICE may also be a list of forms separated by ';'
 * (several devices); the pipe calls refuse a list, since they reach one device. They are read once,
 * by the first pipe call or probe after load or after OrvUSBAdvExt_Reset.
 *
 * Every function here may be called from any thread; the library serialises them with its pipe
 * calls (one call runs at a time; a call waits for one in progress to return). Strings are
 * NUL-terminated UTF-8 and always fit the caller's buffer (cut short if needed). */
#ifndef ORVUSB_DEVADV_EXT_H
#define ORVUSB_DEVADV_EXT_H

#include "orvusb/OrvUSBDevAdv.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Why the configured device can or cannot be used. */
typedef enum OrvUSBAdvExt_Status {
    ORVUSB_EXT_OK = 0,                   /* the device is open and ready for the pipe calls */
    ORVUSB_EXT_NONE_FOUND = 1,           /* no USB device matches the setting */
    ORVUSB_EXT_SEVERAL_FOUND = 2,        /* more than one matches; the library will not guess */
    ORVUSB_EXT_NO_PERMISSION = 3,        /* the device exists but may not be opened (udev hint) */
    ORVUSB_EXT_BAD_DEVICE_SETTING = 4,   /* ORVUSB_DEVICE is malformed */
    ORVUSB_EXT_BAD_EMULATOR_SETTING = 5, /* ORVUSB_EMULATOR_FLASH or _FAULTS is malformed */
    ORVUSB_EXT_OPEN_FAILED = 6,          /* anything else: busy, unplugged while opening, no USB
                                            support in this build, libusb failing to start, or
                                            another device than the one this process opened */
    ORVUSB_EXT_SHUT_DOWN = 7             /* OrvUSBAdvExt_Shutdown was called: nothing is opened */
} OrvUSBAdvExt_Status;

/* Longest reason text, terminating NUL included; a buffer of this size never cuts a reason. */
#define ORVUSB_EXT_REASON_SIZE 512

/* Makes the configured device ready exactly as the first pipe call would (reads the settings,
 * opens the USB device and claims its interface, or starts the emulator) and says whether that
 * worked. On ORVUSB_EXT_OK the device stays open for the following pipe calls. Otherwise a
 * one-line human reason is written to `reason` (at most `reasonSize` bytes including the NUL;
 * may be NULL when `reasonSize` is 0); the reason for ORVUSB_EXT_NO_PERMISSION names the udev
 * rule and how to install it (on Windows: the WinUSB binding, and a program holding the device). On
 * ORVUSB_EXT_OK `reason` receives a short description of the device ("USB device 0xb464:0x0001
 * serial 123 on bus 1 address 4", "emulator"). Prints nothing. Returns an OrvUSBAdvExt_Status
 * value. */
ORVUSB_API int OrvUSBAdvExt_Probe(char* reason, unsigned int reasonSize);

/* Longest device form of a listed device, terminating NUL included. */
#define ORVUSB_EXT_SETTING_SIZE 4224

/* One device of the device family, as OrvUSBAdvExt_ListDevices reports it: a USB device, or an
 * emulated device that the setting names ("emulator..." forms; bus, address and port 0 or empty,
 * vendor 0xB464 and product 0x0001 as the emulator answers). */
typedef struct OrvUSBAdvExt_DeviceInfo {
    unsigned int bus;       /* USB bus number */
    unsigned int address;   /* device address on that bus */
    unsigned int vendorId;  /* idVendor (always 0xB464) */
    unsigned int productId; /* idProduct */
    char serial[128];       /* serial number string; empty when the device has none or it
                               could not be read (see `status`) */
    int status;             /* ORVUSB_EXT_OK when it can be opened and claimed now, else
                               ORVUSB_EXT_NO_PERMISSION or ORVUSB_EXT_OPEN_FAILED */
    char reason[ORVUSB_EXT_REASON_SIZE]; /* one line: why it cannot be used; empty when usable */
    char port[32]; /* bus and hub ports, as the kernel names the device ("1-4.2") */
    char setting[ORVUSB_EXT_SETTING_SIZE]; /* the ORVUSB_DEVICE form that names this device
                               alone: "usb:VVVV:PPPP:SERIAL" where its serial is its own,
                               "usb@PORT" otherwise, or the emulator form as given */
    int emulated;                          /* 1 for an emulated device, 0 for a USB device */
} OrvUSBAdvExt_DeviceInfo;

/* Lists every USB device of vendor 0xB464 that has the four pipes (an interface whose first four
 * endpoints are IN, OUT, IN, OUT) that ORVUSB_DEVICE names ("usb" names all of them), and every
 * emulated device it names, in the order of the setting's forms (USB devices of one form in
 * bus/address order), each device once. An emulated device is usable when its fault
 * list is well-formed and its flash file is a regular file of 16 MiB or does not exist yet in an
 * existing folder; it is not started. Each USB device is opened, claimed and released again to
 * find out whether it can be used; a device the library itself holds open for the pipe calls is
 * reported usable without reopening.
 * The caller owns `devices` (room for `capacity` entries; may be NULL when `capacity` is 0);
 * entries are filled in the order above, at most `capacity` of them.
 * Returns the number of matching devices, which may exceed `capacity`, or -1 when the bus could
 * not be listed at all (built without USB support, libusb failed to start, ORVUSB_DEVICE is
 * malformed), with the reason in `reason`. */
ORVUSB_API int OrvUSBAdvExt_ListDevices(OrvUSBAdvExt_DeviceInfo* devices, unsigned int capacity,
                                        char* reason, unsigned int reasonSize);

/* OrvUSBAdvExt_ListDevices for the setting `setting` (NULL: as if ORVUSB_DEVICE were unset)
 * instead of ORVUSB_DEVICE; the device the pipe calls hold, if any, is reported usable. */
ORVUSB_API int OrvUSBAdvExt_ListDevicesFor(const char* setting, OrvUSBAdvExt_DeviceInfo* devices,
                                           unsigned int capacity, char* reason,
                                           unsigned int reasonSize);

/* Closes whatever the pipe calls use (releases the USB interface, or ends the emulator after
 * writing its flash file if a block was stored since it was last written) and forgets the
 * settings, so that the next pipe call or probe reads them afresh; like every call, it waits for
 * a call in progress, and the old device is closed (its flash file unlocked) before another call
 * can open one. For tools that change ORVUSB_DEVICE before a run, and for tests. Also lifts
 * OrvUSBAdvExt_Shutdown and forgets a recorded failed flash save. At process exit the library
 * ends its device the same way after waiting up to 2 s for a call in progress on another thread;
 * when that call does not return, the emulator's flash is not written and one line says so. */
ORVUSB_API void OrvUSBAdvExt_Reset(void);

/* Chooses the device for this process as ORVUSB_DEVICE would, without changing the environment:
 * `setting` in that variable's syntax, or NULL to go by ORVUSB_DEVICE again. For a program whose
 * own option names the device. Does what OrvUSBAdvExt_Reset does, so the next pipe call or probe
 * opens the device this names; OrvUSBAdvExt_ListDevices lists what it names. A malformed setting
 * is reported by the probe and the listing, as a malformed ORVUSB_DEVICE is. */
ORVUSB_API void OrvUSBAdvExt_SetDevice(const char* setting);

/* Stops all use of the device, for a program that has decided to stop a run. Waits until a pipe
 * call or extended call in progress on another thread has returned (at most that call's own
 * timeout), then releases the USB interface and closes the device, or ends the emulator after
 * writing its flash file once if a block was stored since it was last written. From then on every
 * pipe call returns 0 at once and reaches no device, nothing is opened again (no USB device, no
 * emulator, no libusb), nothing is printed, OrvUSBAdvExt_Probe and OrvUSBAdvExt_ListDevices fail
 * with ORVUSB_EXT_SHUT_DOWN (the listing returns -1), and the emulator's functions return 0; until
 * OrvUSBAdvExt_Reset. Calling it again does nothing. Must not be called from the emulator's sleep
 * function (it would wait for itself). */
ORVUSB_API void OrvUSBAdvExt_Shutdown(void);

/* Whether the emulator's latest save of its flash file (ORVUSB_EMULATOR_FLASH) failed, since load
 * or the last OrvUSBAdvExt_Reset: the save after a completed upgrade, or the save when the
 * emulator ended (by OrvUSBAdvExt_Shutdown or OrvUSBAdvExt_Reset; the save at process exit comes
 * too late to be asked about). A later save that succeeds clears it. Returns 1 and copies the
 * failure's one line (naming the file and the system's error, as printed on standard error)
 * into `reason`, or 0 and an empty `reason`. Answers also after OrvUSBAdvExt_Shutdown, which is
 * when a program asks. */
ORVUSB_API int OrvUSBAdvExt_GetFlashSaveFailure(char* reason, unsigned int reasonSize);

/* The emulator's clock: waits of the emulator (the `timeout` fault waits the read's whole
 * timeout) call `sleep(context, milliseconds)` instead of really sleeping. NULL restores the real
 * clock. Kept across OrvUSBAdvExt_Reset. The function is called on the thread of the pipe call. */
typedef void (*OrvUSBAdvExt_SleepFunction)(void* context, unsigned int milliseconds);
ORVUSB_API void OrvUSBAdvExt_SetEmulatorSleep(OrvUSBAdvExt_SleepFunction sleep, void* context);

/* What the emulator has seen and done since it started (since the first call after load or
 * after OrvUSBAdvExt_Reset). */
typedef struct OrvUSBAdvExt_EmulatorCounters {
    unsigned long long headers;       /* header writes on pipe 1: the exchanges of the process */
    unsigned long long acks;          /* acknowledgements 0x01 delivered on pipe 0 */
    unsigned long long frames;        /* whole frames received on pipe 3 (any content) */
    unsigned long long blocksStored;  /* block-write frames stored into the flash */
    unsigned long long finishes;      /* finishing frames acted on (upgrade completed) */
    unsigned long long echoes;        /* echo reads on pipe 2 that delivered bytes */
    unsigned long long faultsApplied; /* exchanges that a fault entry acted on */
} OrvUSBAdvExt_EmulatorCounters;

/* Copies the running emulator's counters into `*counters`. Returns 1, or 0 (leaving `*counters`
 * untouched) when the pipe calls are not served by a running emulator. */
ORVUSB_API int OrvUSBAdvExt_GetEmulatorCounters(OrvUSBAdvExt_EmulatorCounters* counters);

/* Copies `length` bytes of the running emulator's 16 MiB flash, from byte `offset` on, into the
 * caller's `buffer`. Returns 1, or 0 when no emulator runs or the range leaves the flash. */
ORVUSB_API int OrvUSBAdvExt_ReadEmulatorFlash(unsigned int offset, unsigned char* buffer,
                                              unsigned int length);

#ifdef __cplusplus
}
#endif

#endif
