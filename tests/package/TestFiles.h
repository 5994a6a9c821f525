// Per-test temporary folders, files, captured standard output and child processes.
#pragma once

#include <filesystem>
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path Write(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path m_path;
};

std::string ReadFile(const std::filesystem::path& path);

// Captures what is written to file descriptor 1 (printf and friends included) while alive.
class StdoutCapture {
public:
    StdoutCapture();
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    std::string Finish(); // restores standard output and returns what was captured

private:
    int m_saved = -1;
    std::FILE* m_file = nullptr;
};

struct ProcessResult {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a shell command line in `dir`, its standard output and error captured.
ProcessResult RunIn(const std::filesystem::path& dir, const std::string& command);

// A record with its correct checksum appended: Rec("02001000ABCD") is ":02001000ABCD76".
std::string Rec(const std::string& body);

// A word quoted for the shell.
std::string Quoted(const std::string& word);

// SHA-256 of bytes as coreutils' sha256sum prints it, a digest made apart from the kit's own.
std::string Sha256Hex(const std::string& bytes);
