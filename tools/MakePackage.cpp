// keelflash-make-package: writes sample and random upgrade packages (and, if asked, the device
// image that they stand for).
#include "tools/PackageWriter.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>

// One generator, seeded once, supplies the layout, the data and then the choice of spoiled
// records, so the order of these calls is part of what a seed reproduces. The image is built from
// the spans and not from the text, so wrong checksums do not alter it.
int main(int argc, char** argv) {
    CLI::App app{"Writes an Intel HEX upgrade package of random data.", "keelflash-make-package"};
    std::string output;
    std::string imagePath;
    std::string layout = "sample";
    unsigned seed = 1;
    unsigned spans = 16;
    unsigned maxSpan = 20000;
    // This is 0xEB7000, the address just past block 3766, where the sample layout ends too.
    uint32_t limit = 3767 * 4096;
    PackageWriterOptions options;
    bool unixLines = false;
    app.add_option("-o,--output", output, "Package file to write")->required();
    app.add_option("--image", imagePath, "Also write the 16 MiB device image it stands for");
    app.add_option("--layout", layout, "sample (scattered blocks) or random")
        ->check(CLI::IsMember({"sample", "random"}));
    app.add_option("--seed", seed, "Seed of the random data");
    app.add_option("--spans", spans, "random: number of stretches of data");
    app.add_option("--max-span", maxSpan, "random: longest stretch in bytes");
    app.add_option("--limit", limit, "random: stretches lie below this address")
        ->check(CLI::Range(1u, 0x1000000u));
    app.add_option("--record-bytes", options.recordBytes, "Data bytes per record")
        ->check(CLI::Range(1u, 255u));
    app.add_flag("--lower-case", options.lowerCase, "Hex digits in lower case");
    app.add_flag("--cross-segments", options.crossSegments,
                 "Let records run over 64 KiB boundaries");
    app.add_option("--checksum-errors", options.checksumErrors, "Records with a wrong checksum");
    app.add_flag("--unix-lines", unixLines, "End lines with LF instead of CR LF");
    CLI11_PARSE(app, argc, argv);
    if (unixLines) {
        options.lineEnd = "\n";
    }

    std::mt19937 random(seed);
    const std::vector<PackageSpan> data =
        layout == "sample" ? SampleSpans(random) : RandomSpans(random, spans, maxSpan, limit);
    const std::string text = WriteIntelHex(data, options, random);
    // Binary mode keeps the chosen line ends; text mode on Windows would turn LF into CR LF.
    std::ofstream file(output, std::ios::binary | std::ios::trunc);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing before the test lets it also catch a write that fails only when the buffer is
    // flushed.
    file.close();
    if (!file) {
        std::fprintf(stderr, "keelflash-make-package: cannot write '%s'\n", output.c_str());
        return 1;
    }
    if (!imagePath.empty()) {
        const std::vector<uint8_t> image = ImageOfSpans(data);
        std::ofstream imageFile(imagePath, std::ios::binary | std::ios::trunc);
        imageFile.write(reinterpret_cast<const char*>(image.data()),
                        static_cast<std::streamsize>(image.size()));
        imageFile.close();
        if (!imageFile) {
            std::fprintf(stderr, "keelflash-make-package: cannot write '%s'\n", imagePath.c_str());
            return 1;
        }
    }
    return 0;
}
