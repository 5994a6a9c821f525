// The package tests' files and captured output on Windows (TestFiles.cpp is the POSIX form).
// Child processes through a shell (RunIn) are the POSIX form's alone: the Windows build's
// command-line tests are the scripts beside this file.
#include "TestFiles.h"

#include "FlashImage.h"

#include <cstdio>
#include <fstream>
#include <io.h>
#include <random>
#include <sstream>
#include <stdexcept>

// Up to 100 random names are tried. create_directory gives true only for a folder it has just
// made, so an existing folder or an error leads to the next name and two runs do not share one.
TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        m_path = std::filesystem::temp_directory_path() /
                 ("keelflash-test-" + std::to_string(random() % 1000000000));
        std::error_code error;
        if (std::filesystem::create_directory(m_path, error)) {
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary folder in " +
                             std::filesystem::temp_directory_path().string());
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = m_path / std::filesystem::u8path(name);
    // The unnamed stream is destroyed at the end of this statement, so the bytes are on file
    // before the path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

StdoutCapture::StdoutCapture() {
    // Text printed earlier must leave the buffer now, or it would land in the capture.
    std::fflush(stdout);
    m_file = std::tmpfile();
    m_saved = _dup(_fileno(stdout));
    _dup2(_fileno(m_file), _fileno(stdout));
}

StdoutCapture::~StdoutCapture() {
    if (m_saved >= 0) {
        Finish();
    }
}

// Call this at most once, since it closes both m_saved and m_file; the -1 tells the destructor
// that it is done. The flush must come before stdout is restored, or the last text would miss the
// file.
std::string StdoutCapture::Finish() {
    std::fflush(stdout);
    _dup2(m_saved, _fileno(stdout));
    _close(m_saved);
    m_saved = -1;
    std::string text;
    std::rewind(m_file);
    char block[4096];
    size_t got;
    while ((got = std::fread(block, 1, sizeof block, m_file)) > 0) {
        text.append(block, got);
    }
    std::fclose(m_file);
    return text;
}

std::string Rec(const std::string& body) {
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
        sum += HexPairToByte(body[i], body[i + 1]);
    }
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    // The outer remainder turns 256 into 0 when the sum is a multiple of 256. For the body
    // "00000001" the sum is 1 and the checksum 255, which gives ":00000001FF".
    const unsigned checksum = (256 - sum % 256) % 256;
    return ":" + body + DIGITS[checksum >> 4] + DIGITS[checksum & 15];
}
