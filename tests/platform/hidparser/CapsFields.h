// The 15 counted fields of a capability record, by name, so a mismatch names the field.
#pragma once

#include <array>
#include <string>

#include "hidparser/HidpCaps.h"

struct CapsField {
    const char* name;
    USHORT HIDP_CAPS::*member;
};

inline constexpr std::array<CapsField, 15> CAPS_FIELDS{{
    {"Usage", &HIDP_CAPS::Usage},
    {"UsagePage", &HIDP_CAPS::UsagePage},
    {"InputReportByteLength", &HIDP_CAPS::InputReportByteLength},
    {"OutputReportByteLength", &HIDP_CAPS::OutputReportByteLength},
    {"FeatureReportByteLength", &HIDP_CAPS::FeatureReportByteLength},
    {"NumberLinkCollectionNodes", &HIDP_CAPS::NumberLinkCollectionNodes},
    {"NumberInputButtonCaps", &HIDP_CAPS::NumberInputButtonCaps},
    {"NumberInputValueCaps", &HIDP_CAPS::NumberInputValueCaps},
    {"NumberInputDataIndices", &HIDP_CAPS::NumberInputDataIndices},
    {"NumberOutputButtonCaps", &HIDP_CAPS::NumberOutputButtonCaps},
    {"NumberOutputValueCaps", &HIDP_CAPS::NumberOutputValueCaps},
    {"NumberOutputDataIndices", &HIDP_CAPS::NumberOutputDataIndices},
    {"NumberFeatureButtonCaps", &HIDP_CAPS::NumberFeatureButtonCaps},
    {"NumberFeatureValueCaps", &HIDP_CAPS::NumberFeatureValueCaps},
    {"NumberFeatureDataIndices", &HIDP_CAPS::NumberFeatureDataIndices},
}};

// Empty when all 15 fields agree, otherwise one "name: got X, want Y" line per difference.
inline std::string DiffCaps(const HIDP_CAPS& got, const HIDP_CAPS& want) {
    std::string diff;
    for (const auto& field : CAPS_FIELDS) {
        if (got.*field.member != want.*field.member) {
            diff += std::string(field.name) + ": got " + std::to_string(got.*field.member) +
                    ", want " + std::to_string(want.*field.member) + "\n";
        }
    }
    return diff;
}
