// The per-device side of an upgrade of several devices: one device, driven by a supervisor
// through the pipes of FleetProtocol.h.
#pragma once

#include "ExitCode.h"

#include <string>

ExitCode RunSupervisedUpgrade(int imageFd, int reportFd);
