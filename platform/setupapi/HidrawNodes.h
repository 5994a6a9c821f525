// The source of the present hidraw nodes, replaceable so that tests can present nodes of their
// own (with the device kernel replaced at DeviceKernel.h to answer for them).
#pragma once

#include <functional>
#include <string>
#include <vector>

// Fills nodes with the device node paths of the present hidraw devices, ordered by their number
// (hidraw2 before hidraw10). False with errno set when they cannot be listed.
using HidrawNodeLister = std::function<bool(std::vector<std::string>& nodes)>;

bool ListHidrawNodes(std::vector<std::string>& nodes);

// Installs lister (empty: the udev one again) and returns the one it replaces. For tests.
HidrawNodeLister ReplaceHidrawNodeLister(HidrawNodeLister lister);
