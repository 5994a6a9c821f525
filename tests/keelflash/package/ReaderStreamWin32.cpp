// The stream of LoadFastFromStream on Windows: an anonymous pipe of the C run-time, whose
// writer fails once the reading end is closed (reading stopped early).
#include "ReaderHarness.h"

#include "package/FlashImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <stdexcept>
#include <thread>
#include <vector>

FastLoad LoadFastFromStream(const std::string& bytes, size_t chunkSize) {
    AllocateFlashImage();
    int ends[2];
    if (_pipe(ends, 65536, _O_BINARY) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    std::thread writer([&bytes, fd = ends[1]] {
        size_t at = 0;
        for (size_t piece = 0; at < bytes.size(); ++piece) {
            const size_t size =
                std::min(STREAM_PIECES[piece % std::size(STREAM_PIECES)], bytes.size() - at);
            const int sent = _write(fd, bytes.data() + at, static_cast<unsigned>(size));
            if (sent <= 0) {
                break;
            }
            at += static_cast<size_t>(sent);
        }
        _close(fd);
    });
    FastLoad load;
    std::FILE* out = std::tmpfile();
    std::vector<char> buffer(ScannerSlotSize(chunkSize));
    std::memset(g_flashImage, 'Z', FLASH_IMAGE_SIZE);
    ScanPackage(ends[0], out, load.report, buffer.data(), chunkSize);
    _close(ends[0]); // the writer stops, should reading have stopped early
    writer.join();
    load.diagnostics = ContentsOfFile(out);
    std::fclose(out);
    return load;
}
