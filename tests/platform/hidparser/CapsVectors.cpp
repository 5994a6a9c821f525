#include "CapsVectors.h"

#include <fstream>

#include <nlohmann/json.hpp>

#include "CapsFields.h"

namespace {

std::vector<uint8_t> FromHex(const std::string& hex) {
    if (hex.size() % 2 != 0) {
        throw std::runtime_error("odd number of hex digits");
    }
    std::vector<uint8_t> bytes;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

HIDP_CAPS ExpectedCaps(const nlohmann::json& caps) {
    HIDP_CAPS expected{};
    for (const auto& field : CAPS_FIELDS) {
        expected.*field.member = caps.at(field.name).get<USHORT>();
    }
    return expected;
}

CapsVectorCase Failed(const std::string& id, const std::string& why) {
    CapsVectorCase failed;
    failed.id = id;
    failed.loadError = why;
    return failed;
}

} // namespace

std::vector<CapsVectorCase> LoadCapsVectors(const std::string& fileName, const std::string& kind) {
    std::string path = std::string(HIDCAPS_DATA_DIR) + "/" + fileName;
    std::ifstream in(path);
    if (!in) {
        return {Failed(kind + "_unreadable", "cannot open " + path)};
    }
    nlohmann::json vectors;
    try {
        vectors = nlohmann::json::parse(in);
    } catch (const std::exception& e) {
        return {Failed(kind + "_unparsable", path + ": " + e.what())};
    }
    if (!vectors.is_array() || vectors.empty()) {
        return {Failed(kind + "_empty", path + ": expected a non-empty array of vectors")};
    }

    std::vector<CapsVectorCase> cases;
    for (size_t index = 0; index < vectors.size(); ++index) {
        const auto& vector = vectors[index];
        std::string id = kind + "_" + std::to_string(index);
        try {
            HIDP_CAPS expected = ExpectedCaps(vector.at("caps"));
            CapsVectorCase original;
            original.id = id + "_original";
            original.descriptor = FromHex(vector.at("descriptor_hex").get<std::string>());
            original.tlcIndex = vector.at("tlc_index").get<size_t>();
            original.tlcCountInDescriptor = vector.value("tlc_count_in_descriptor", size_t{0});
            original.expected = expected;
            cases.push_back(std::move(original));
            if (vector.contains("reconstructed_descriptor_hex")) {
                CapsVectorCase rebuilt;
                rebuilt.id = id + "_rebuilt";
                rebuilt.descriptor =
                    FromHex(vector.at("reconstructed_descriptor_hex").get<std::string>());
                rebuilt.tlcIndex = 0;
                rebuilt.tlcCountInDescriptor = 1;
                rebuilt.expected = expected;
                cases.push_back(std::move(rebuilt));
            }
        } catch (const std::exception& e) {
            cases.push_back(Failed(id + "_invalid",
                                   path + " vector " + std::to_string(index) + ": " + e.what()));
        }
    }
    return cases;
}
