// The report descriptor of a hidraw node, as its reads and the HID library's preparsed data
// both need it.
#pragma once

#include <cstdint>
#include <vector>

// Reads the descriptor of the node behind fd (HIDIOCGRDESCSIZE, then HIDIOCGRDESC): 0, or the
// errno of the ioctl that failed. ENOTTY and EINVAL from the first mean fd is no hidraw node.
int ReadHidrawReportDescriptor(int fd, std::vector<uint8_t>& descriptor);
