// The stream of LoadFastFromStream on Linux: a socket, whose writer is told by the closed end
// (EPIPE, no signal) that reading has stopped.
#include "ReaderHarness.h"

#include "package/FlashImage.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

FastLoad LoadFastFromStream(const std::string& bytes, size_t chunkSize) {
    AllocateFlashImage();
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) {
        throw std::runtime_error(std::string("socket pair: ") + std::strerror(errno));
    }
    std::thread writer([&bytes, fd = ends[1]] {
        size_t at = 0;
        for (size_t piece = 0; at < bytes.size(); ++piece) {
            const size_t size =
                std::min(STREAM_PIECES[piece % std::size(STREAM_PIECES)], bytes.size() - at);
            const ssize_t sent = ::send(fd, bytes.data() + at, size, MSG_NOSIGNAL);
            if (sent <= 0) {
                break;
            }
            at += static_cast<size_t>(sent);
        }
        ::close(fd);
    });
    FastLoad load;
    std::FILE* out = std::tmpfile();
    std::vector<char> buffer(ScannerSlotSize(chunkSize));
    std::memset(g_flashImage, 'Z', FLASH_IMAGE_SIZE);
    ScanPackage(ends[0], out, load.report, buffer.data(), chunkSize);
    ::shutdown(ends[0], SHUT_RDWR); // the writer stops, should reading have stopped early
    writer.join();
    ::close(ends[0]);
    load.diagnostics = ContentsOfFile(out);
    std::fclose(out);
    return load;
}
