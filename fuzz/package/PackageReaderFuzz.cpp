// libFuzzer target: the fast package reader against the plain reference reader on any bytes.
// Both must agree on outcome, damage, image and diagnostics; the sanitizers watch the rest.
#include "ReaderHarness.h"

#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // A small block size now and then moves every token seam through the carry area.
    const size_t chunk =
        size > 0 && data[0] % 4 == 0 ? 1 + data[size - 1] % 64 : SCANNER_CHUNK_SIZE;
    const std::string difference = CompareWithReference(bytes, chunk);
    if (!difference.empty()) {
        std::fprintf(stderr, "readers disagree (block size %zu): %s\n", chunk, difference.c_str());
        std::abort();
    }
    return 0;
}
