/*
 * Gathers one run's facts in memory and appends them to the record file as a single line once the
 * run is over. Begin notes device, package and start time, End adds the outcome, and Unusable does
 * the work of both. With no record file open, each returns before doing anything.
 */
#include "cli/record/SingleRunRecord.h"

#include "cli/frame/DeviceListing.h"

namespace cli {

void SingleRunRecord::Begin(const std::optional<std::string>& setting,
                            const PackageIdentity& package) {
    if (!m_file.IsOpen()) {
        return;
    }
    const ListedDevices listed = ListNamedDevices(setting);
    // Only a single match tells which device it is; with none or several, the setting's own text
    // is recorded, or "usb" without one.
    if (listed.devices.size() == 1) {
        const OrvUSBAdvExt_DeviceInfo& device = listed.devices.front();
        m_record.device = device.setting;
        m_record.serial = device.serial;
        m_record.vendor = device.vendorId;
        m_record.product = device.productId;
    } else {
        m_record.device = setting.value_or("usb");
    }
    m_record.package = package;
    m_record.started = std::chrono::system_clock::now();
}

void SingleRunRecord::End(const RunEnd& end) {
    if (!m_file.IsOpen()) {
        return;
    }
    m_record.ended = std::chrono::system_clock::now();
    m_record.end = end;
    m_record.exitStatus = ExitStatus(end.Code());
    m_file.Append(m_record);
}

void SingleRunRecord::Unusable(const std::optional<std::string>& setting,
                               const PackageIdentity& package, const std::string& reason) {
    if (!m_file.IsOpen()) {
        return;
    }
    Begin(setting, package);
    // Start and end are the same moment, so the line shows 0 seconds.
    m_record.ended = m_record.started;
    m_record.end.outcome = RunOutcome::Unusable;
    m_record.exitStatus = ExitStatus(ExitCode::NoDevice);
    m_record.reason = reason;
    m_file.Append(m_record);
}

} // namespace cli
