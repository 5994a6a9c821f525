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

// The vendor identifier of the device behind a hidraw node, from the HID_ID of its sysfs uevent
// (read through the device kernel, DeviceKernel.h), so that a node which cannot be opened can
// still be told apart; false when the node has no such record.
bool HidrawNodeVendor(const std::string& node, unsigned& vendor);
