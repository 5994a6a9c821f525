// --record FILE: one JSON line per device run, appended with one write on a file opened with
// O_APPEND, so that several processes (stations) can share the file without tearing lines.
#pragma once

#include "RunEnd.h"

#include <chrono>
#include <cstdint>
#include <string>

// The package a run writes, as its records name it.
struct PackageIdentity {
    std::string path;              // the package file's name as given
    std::string sha256;            // of the package file's bytes, as far as they were read
    std::string sentSha256;        // of the frames a successful run sends
    bool sha256OfWholeFile = true; // false for a stream left unread behind its end record
    uint64_t bytesRead = 0;        // what sha256 covers
};

struct RunRecord {
    std::chrono::system_clock::time_point started, ended;
    std::string device; // the setting that named the device alone
    std::string serial;
    unsigned vendor = 0, product = 0;
    PackageIdentity package;
    RunEnd end;         // the outcome Unusable for a device that could not be used
    int exitStatus = 0; // of the device's upgrade process
    std::string reason; // why a device could not be used
};

// The record as one line of JSON, with its line break.
std::string RecordLine(const RunRecord& record);

class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens (creates) `path` for appending; an error line, or empty on success. An empty path
    // records nothing.
    std::string Open(const std::string& path);
    bool IsOpen() const { return m_fd >= 0; }
    // Appends one line in one write; prints one line on standard error when that fails.
    bool Append(const RunRecord& record);

private:
    int m_fd = -1;
    std::string m_path;
};
