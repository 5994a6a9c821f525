// --record FILE for an upgrade of one device in this process.
#pragma once

#include "cli/record/UpgradeRecord.h"

#include <optional>
#include <string>

namespace cli {

class SingleRunRecord {
public:
    explicit SingleRunRecord(RecordFile& file) : m_file(file) {}
    // The run is about to start on the device that `setting` names (nullopt: ORVUSB_DEVICE
    // unset), which the library holds open.
    void Begin(const std::optional<std::string>& setting, const PackageIdentity& package);
    // Its one end.
    void End(const RunEnd& end);
    // The device `setting` names could not be used: nothing was written (instead of Begin and
    // End).
    void Unusable(const std::optional<std::string>& setting, const PackageIdentity& package,
                  const std::string& reason);

private:
    RecordFile& m_file;
    RunRecord m_record;
};

} // namespace cli
