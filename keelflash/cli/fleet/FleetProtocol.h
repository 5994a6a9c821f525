// How a supervisor (upgrade of several devices, station) and its per-device upgrade processes
// talk. The supervisor starts `keelflash-cli upgrade --device SETTING --supervised-image-fd 4
// --supervised-report-fd 3`, in a process group of its own, with
//   fd 4   a sealed memory file holding the flash image the supervisor loaded (g_flashImage)
//   fd 3   the report pipe: one line per event, fields separated by tabs
//   fd 0   the control pipe: one byte per command
//   fd 1,2 a pipe whose lines the supervisor shows as notes of the device
// The process opens the device (holding it from then on) and reports "ready" or "refused"; it
// writes nothing to the device before the supervisor's go. Should the control pipe close before
// that, it ends without writing; after it, the run goes on to its end (the user is gone, the
// device must not be left half-written).
#pragma once

inline constexpr char FLEET_GO = 'g';   // start writing
inline constexpr char FLEET_STOP = 's'; // stop now, as a second Ctrl-C does

inline constexpr int FLEET_IMAGE_FD = 4;
inline constexpr int FLEET_REPORT_FD = 3;

// Report lines, first field:
//   ready  DESCRIPTION                          the device is open
//   refused REASON                              it cannot be used; the process exits 6
//   progress STEPS                              blocks dealt with, at each whole percent
//   done   OK STEPS SENT LAST_STATUS FAILED_BLOCK
//          OK 1 or 0; SENT the blocks with data the device took; LAST_STATUS the link status
//          of the last attempt (0 when it succeeded); FAILED_BLOCK -1 when none failed
inline constexpr const char* FLEET_READY = "ready";
inline constexpr const char* FLEET_REFUSED = "refused";
inline constexpr const char* FLEET_PROGRESS = "progress";
inline constexpr const char* FLEET_DONE = "done";
