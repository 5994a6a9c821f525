/* The device library's pipe interface: the two calls through which the upgrade program reaches
 * the device. Which device answers is the library's own setting (ORVUSB_DEVICE), never the
 * caller's: the program never opens, selects or closes a device through these calls. */
#ifndef ORVUSB_DEVADV_H
#define ORVUSB_DEVADV_H

/* On Windows the library's exports are named by OrvUSBDevAdv.def, and the two pipe calls use the
 * Windows API calling convention (the called function removes its arguments). */
#if defined(_WIN32)
#define ORVUSB_API
#define ORVUSB_PIPE_CALL __stdcall
#else
#define ORVUSB_API __attribute__((visibility("default")))
#define ORVUSB_PIPE_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Sends `length` bytes from `buffer` on `pipe`, waiting at most `timeout` milliseconds.
 * Returns the number of bytes the device took, which is smaller than `length` when the transfer
 * was cut short, timed out or failed (0 when nothing went out or no device can be used). */
ORVUSB_API unsigned int ORVUSB_PIPE_CALL OrvUSBAdv_WriteData(unsigned int pipe,
                                                             unsigned char* buffer,
                                                             unsigned int length,
                                                             unsigned int timeout);

/* Receives up to `length` bytes on `pipe` into `buffer` from its first byte on, waiting at most
 * `timeout` milliseconds. Returns the number of bytes received (0 when nothing arrived or no
 * device can be used); bytes past that count are left untouched. */
ORVUSB_API unsigned int ORVUSB_PIPE_CALL OrvUSBAdv_ReadData(unsigned int pipe,
                                                            unsigned char* buffer,
                                                            unsigned int length,
                                                            unsigned int timeout);

#ifdef __cplusplus
}
#endif

#endif
