// The 64-byte capability record that HidP_GetCaps fills, computed from a report descriptor
// the way the Windows HID parser counts it: one record per top-level collection.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wintypes/WinTypes.h"

struct ParsedReportDescriptor;

struct HIDP_CAPS {
    USHORT Usage;
    USHORT UsagePage;
    USHORT InputReportByteLength;
    USHORT OutputReportByteLength;
    USHORT FeatureReportByteLength;
    USHORT Reserved[17];
    USHORT NumberLinkCollectionNodes;
    USHORT NumberInputButtonCaps;
    USHORT NumberInputValueCaps;
    USHORT NumberInputDataIndices;
    USHORT NumberOutputButtonCaps;
    USHORT NumberOutputValueCaps;
    USHORT NumberOutputDataIndices;
    USHORT NumberFeatureButtonCaps;
    USHORT NumberFeatureValueCaps;
    USHORT NumberFeatureDataIndices;
};

// Scripts receive the record as raw bytes, so the layout must match Windows' byte for byte.
static_assert(sizeof(HIDP_CAPS) == 64);
static_assert(offsetof(HIDP_CAPS, Usage) == 0);
static_assert(offsetof(HIDP_CAPS, UsagePage) == 2);
static_assert(offsetof(HIDP_CAPS, InputReportByteLength) == 4);
static_assert(offsetof(HIDP_CAPS, OutputReportByteLength) == 6);
static_assert(offsetof(HIDP_CAPS, FeatureReportByteLength) == 8);
static_assert(offsetof(HIDP_CAPS, Reserved) == 10);
static_assert(offsetof(HIDP_CAPS, NumberLinkCollectionNodes) == 44);
static_assert(offsetof(HIDP_CAPS, NumberInputButtonCaps) == 46);
static_assert(offsetof(HIDP_CAPS, NumberInputValueCaps) == 48);
static_assert(offsetof(HIDP_CAPS, NumberInputDataIndices) == 50);
static_assert(offsetof(HIDP_CAPS, NumberOutputButtonCaps) == 52);
static_assert(offsetof(HIDP_CAPS, NumberOutputValueCaps) == 54);
static_assert(offsetof(HIDP_CAPS, NumberOutputDataIndices) == 56);
static_assert(offsetof(HIDP_CAPS, NumberFeatureButtonCaps) == 58);
static_assert(offsetof(HIDP_CAPS, NumberFeatureValueCaps) == 60);
static_assert(offsetof(HIDP_CAPS, NumberFeatureDataIndices) == 62);

// Parses the descriptor and replaces the contents of perTopLevelCollection with one record per
// top-level collection, in descriptor order (reserved words zero). On a malformed descriptor it
// returns false, leaves perTopLevelCollection empty and, if error is given, says what was wrong
// and at which byte offset. A descriptor without any top-level collection is malformed.
bool ComputeHidpCaps(const uint8_t* descriptor, size_t length,
                     std::vector<HIDP_CAPS>& perTopLevelCollection, std::string* error);

// The same records from a descriptor parsed already (ParseReportDescriptor); fails only when a
// collection has more capabilities of one type than the record's 16-bit counts hold.
bool ComputeHidpCaps(const ParsedReportDescriptor& parsed,
                     std::vector<HIDP_CAPS>& perTopLevelCollection, std::string* error);
