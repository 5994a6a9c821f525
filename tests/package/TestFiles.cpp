#include "TestFiles.h"

#include "FlashImage.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "keelflash-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + " failed");
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

std::filesystem::path TempDir::Write(const std::string& name, const std::string& bytes) const {
    const std::filesystem::path file = m_path / name;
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
    std::fflush(stdout);
    m_file = std::tmpfile();
    m_saved = ::dup(STDOUT_FILENO);
    ::dup2(::fileno(m_file), STDOUT_FILENO);
}

StdoutCapture::~StdoutCapture() {
    if (m_saved >= 0) {
        Finish();
    }
}

std::string StdoutCapture::Finish() {
    std::fflush(stdout);
    ::dup2(m_saved, STDOUT_FILENO);
    ::close(m_saved);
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

std::string Quoted(const std::string& word) {
    std::string text = "'";
    for (char ch : word) {
        text += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    }
    return text + "'";
}

std::string Rec(const std::string& body) {
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < body.size(); i += 2) {
        sum += HexPairToByte(body[i], body[i + 1]);
    }
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    const unsigned checksum = (256 - sum % 256) % 256;
    return ":" + body + DIGITS[checksum >> 4] + DIGITS[checksum & 15];
}

ProcessResult RunIn(const std::filesystem::path& dir, const std::string& command) {
    const TempDir outputs;
    const std::string out = (outputs.path() / "out").string();
    const std::string err = (outputs.path() / "err").string();
    const std::string line = "cd " + Quoted(dir.string()) + " && ( " + command + " ) >" +
                             Quoted(out) + " 2>" + Quoted(err);
    const int raw = std::system(line.c_str());
    ProcessResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    return result;
}

std::string Sha256Hex(const std::string& bytes) {
    const TempDir dir;
    dir.Write("bytes", bytes);
    const ProcessResult run = RunIn(dir.path(), "sha256sum bytes");
    if (run.status != 0 || run.out.size() < 64) {
        throw std::runtime_error("sha256sum failed: " + run.err);
    }
    return run.out.substr(0, 64);
}
