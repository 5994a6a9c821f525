// Capability test vectors read from the JSON files of the test-data folder: one case per
// vector and per form of its descriptor (as read from the device, and as rebuilt).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "hidparser/HidpCaps.h"

struct CapsVectorCase {
    std::string id; // neutral: file kind, vector index, descriptor form
    std::vector<uint8_t> descriptor;
    size_t tlcIndex = 0;
    size_t tlcCountInDescriptor = 0; // 0 when the vector does not say
    HIDP_CAPS expected{};
    std::string loadError; // set when the vector could not be read; the case then fails
};

// Failure messages name the case, not its bytes.
inline void PrintTo(const CapsVectorCase& vector, std::ostream* out) {
    *out << vector.id;
}

// All cases of one file; a file that cannot be read gives one case carrying the error.
std::vector<CapsVectorCase> LoadCapsVectors(const std::string& fileName, const std::string& kind);
