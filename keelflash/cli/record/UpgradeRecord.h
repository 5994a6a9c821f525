// --record FILE: one JSON line per device run, appended with one write on a file opened with
// O_APPEND under a lock, so that several processes (a supervisor and its device processes,
// stations) can share the file: a line is whole or absent.
#pragma once

#include "cli/run/RunEnd.h"
#include "fileio/Error.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace cli {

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
    // False for a run whose process ended without reporting its end: its link status and the
    // block it ended at are not known (null in the line).
    bool endKnown = true;
};

// The record as one line of JSON, with its line break.
std::string RecordLine(const RunRecord& record);

class RecordFile {
public:
    RecordFile() = default;
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Opens (creates) `path` for appending, or fails with an error line. An empty path records
    // nothing. A folder and a FIFO that no process reads are refused at once; a FIFO
    // with a reader and a character device are taken.
    fileio::Expected<void> Open(const std::string& path);
    // Appends to `fd`, the record file a supervisor opened and handed down.
    void Adopt(int fd);
    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // Appends one line in one write; a line cut short is taken back. Prints one line on standard
    // error when that fails.
    bool Append(const RunRecord& record);
    // Whether some append failed.
    bool Failed() const { return m_failed; }

private:
    int m_fd = -1;
    bool m_regular = false;
    bool m_failed = false;
    std::string m_path;
};

// The fields of a run's record known before it starts, as a supervisor hands them to the
// device process that appends the line; and back. False for a text that is no such seed.
std::string RecordSeed(const RunRecord& record);
bool RecordFromSeed(const std::string& seed, RunRecord& record);

} // namespace cli
