/*
 * Loads a package into the global flash image, which is allocated first, then turns the image's
 * hex digits back into the bytes an upgrade sends. A package that isn't whole throws.
 */
#include "UpgradeFramesByHand.h"

#include "package/FlashImage.h"
#include "package/PackageReader.h"

#include <stdexcept>

std::string UpgradeFramesByHand(const std::filesystem::path& package) {
    AllocateFlashImage();
    std::FILE* quiet = std::tmpfile();
    const PackageLoadReport report = LoadUpgradePackageFrom(package.c_str(), quiet);
    std::fclose(quiet);
    if (report.result != PackageLoadResult::Whole) {
        throw std::runtime_error("not a whole package: " + package.string());
    }
    std::string frames;
    for (int block = 3766; block >= 0; --block) {
        std::string frame = {'\x38', static_cast<char>(block >> 8), static_cast<char>(block)};
        bool blank = true;
        for (size_t i = 0; i < 4096; ++i) {
            // Two hex digits make a byte, so a block takes 8192 of them: byte 5 of block 2 starts
            // at 16394.
            const size_t at = 8192 * static_cast<size_t>(block) + 2 * i;
            const uint8_t byte = HexPairToByte(g_flashImage[at], g_flashImage[at + 1]);
            blank = blank && byte == 0xFF;
            frame += static_cast<char>(byte);
        }
        if (blank) {
            continue;
        }
        unsigned sum = 0;
        for (const char c : frame) {
            sum += static_cast<unsigned char>(c);
        }
        frames += frame + static_cast<char>(sum);
    }
    // The zero is added as a char because a string literal would end at it.
    return frames + "\x88" + '\0' + "\x88";
}
