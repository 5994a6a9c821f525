#include "SingleRunRecord.h"

#include "DeviceListing.h"
#include "FlashImageSummary.h"
#include "UpgradeWorker.h"

#include <cstdlib>

unsigned BlocksSentIn(unsigned steps) {
    unsigned sent = 0;
    for (unsigned i = 0; i < steps && i < BLOCKS_PER_RUN; ++i)
        sent += BlockHoldsData(static_cast<unsigned>(FIRST_BLOCK_SENT) - i);
    return sent;
}

void SingleRunRecord::Begin(const std::string& package, const std::string& packageSha256,
                            const std::string& sentSha256) {
    if (!m_file.IsOpen())
        return;
    const char* setting = std::getenv("ORVUSB_DEVICE");
    const ListedDevices listed =
        ListNamedDevices(setting ? std::optional<std::string>(setting) : std::nullopt);
    if (listed.devices.size() == 1) {
        const OrvUSBAdvExt_DeviceInfo& device = listed.devices.front();
        m_record.device = device.setting;
        m_record.serial = device.serial;
        m_record.vendor = device.vendorId;
        m_record.product = device.productId;
    } else {
        m_record.device = setting ? setting : "usb";
    }
    m_record.package = package;
    m_record.packageSha256 = packageSha256;
    m_record.sentSha256 = sentSha256;
    m_record.started = std::chrono::system_clock::now();
}

void SingleRunRecord::End(bool succeeded, bool stopped, int exitStatus, unsigned steps) {
    if (!m_file.IsOpen())
        return;
    m_record.ended = std::chrono::system_clock::now();
    m_record.blocksSent = BlocksSentIn(steps);
    m_record.outcome = succeeded ? "succeeded" : stopped ? "stopped" : "failed";
    m_record.exitStatus = exitStatus;
    if (!succeeded) {
        m_record.lastLinkStatus = g_lastStatus;
        if (!stopped || steps < BLOCKS_PER_RUN)
            m_record.failedBlock = FIRST_BLOCK_SENT - static_cast<int>(steps);
    }
    m_file.Append(m_record);
}
