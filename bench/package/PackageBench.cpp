// The two costs that bound `keelflash-cli info`, each as a program of its own so that the bench
// times them as it times info: `load FILE` reads a package as the window does, without any
// digest (the reader alone), and `sha256 FILE` takes the file's SHA-256 with the library info
// uses, in one thread, reading the file as the reader does (the digest alone).
#include "digest/Sha256.h"
#include "package/FlashImage.h"
#include "package/PackageReader.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace {

int LoadOnly(const char* path) {
    AllocateFlashImage();
    std::FILE* diagnostics = std::fopen("/dev/null", "w");
    const PackageLoadReport report =
        LoadUpgradePackageFrom(path, diagnostics != nullptr ? diagnostics : stderr);
    return report.result == PackageLoadResult::Whole ? 0 : 1;
}

int Sha256Only(const char* path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(path);
        return 1;
    }
    constexpr size_t PIECE = 256 * 1024; // the reader's block
    const std::unique_ptr<char[]> buffer(new char[PIECE]);
    keelflash::Sha256 hash;
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), PIECE);
        if (got < 0) {
            std::perror(path);
            return 1;
        }
        if (got == 0) {
            break;
        }
        hash.Update(buffer.get(), static_cast<size_t>(got));
    }
    ::close(fd);
    std::printf("%s\n", keelflash::Sha256::Hex(hash.Finish()).c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "load") == 0) {
        return LoadOnly(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "sha256") == 0) {
        return Sha256Only(argv[2]);
    }
    std::fprintf(stderr, "usage: keelflash-package-bench load|sha256 FILE\n");
    return 2;
}
