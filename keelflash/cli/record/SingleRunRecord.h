// --record FILE for an upgrade of one device in this process.
#pragma once

#include "UpgradeRecord.h"

#include <string>

class SingleRunRecord {
public:
    // Opens the record file (nothing when `path` is empty); an error line, or empty.
    std::string Open(const std::string& path) { return m_file.Open(path); }
    // The run is about to start on the device the library holds open.
    void Begin(const std::string& package, const std::string& packageSha256,
               const std::string& sentSha256);
    // It ended after `steps` blocks (written or blank); `stopped` for a stop by the user.
    void End(bool succeeded, bool stopped, int exitStatus, unsigned steps);

private:
    RecordFile m_file;
    RunRecord m_record;
};

// The blocks with data among the first `steps` blocks a run visits (3766 downwards).
unsigned BlocksSentIn(unsigned steps);
