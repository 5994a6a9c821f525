/*
 * Sets up the emulated device, builds packages in memory and drives the window's event loop for
 * the window tests. A test first makes a TestFolder and writes a package there, then starts a run
 * and waits for it with WaitUntil or WaitForRunEnd. HoldingSleepClock is shared between the
 * worker, which pauses in it, and the test thread, which sets and ends the hold, so its state is
 * guarded by one mutex.
 */
#include "GuiTestSupport.h"

#include "link/UpgradeMessages.h"
#include "orvusb/OrvUSBDevAdvExt.h"
#include "package/PackageName.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

QString Utf8(const char* text) {
    return QString::fromUtf8(text);
}

TestFolder::TestFolder(const char* faults) : m_previous(QDir::currentPath()) {
    if (!m_dir.isValid()) {
        return;
    }
    // The folder and the variables must be in place before the reset, since the emulator started
    // after it takes its settings from them.
    QDir::setCurrent(m_dir.path());
    qputenv("ORVUSB_DEVICE", "emulator");
    qputenv("ORVUSB_EMULATOR_FLASH", QFile::encodeName(FlashPath()));
    qputenv("ORVUSB_EMULATOR_FAULTS", faults);
    OrvUSBAdvExt_Reset(); // the next pipe call starts an emulator with these settings
}

// Leaves the folder before m_dir, destroyed after this body, removes it. The environment variables
// stay set.
TestFolder::~TestFolder() {
    OrvUSBAdvExt_Reset();
    QDir::setCurrent(m_previous);
}

void TestFolder::WritePackage(const QByteArray& text) const {
    QFile file(m_dir.filePath(Utf8(UPGRADE_PACKAGE_UTF8)));
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(text);
    }
}

namespace {

// The checksum brings the sum of all bytes to 0 modulo 256: an upper address record with data 00
// 00 sums to 6, so it ends in FA (250).
QByteArray Record(unsigned count, unsigned offset, unsigned type, const QByteArray& data) {
    unsigned sum = count + (offset >> 8) + (offset & 0xFF) + type;
    for (char byte : data) {
        sum += static_cast<uint8_t>(byte);
    }
    const QByteArray head = QByteArray::number(count, 16).rightJustified(2, '0') +
                            QByteArray::number(offset, 16).rightJustified(4, '0') +
                            QByteArray::number(type, 16).rightJustified(2, '0');
    const QByteArray checksum =
        QByteArray::number((256 - sum % 256) % 256, 16).rightJustified(2, '0');
    return ":" + (head + data.toHex() + checksum).toUpper() + "\r\n";
}

} // namespace

QByteArray BlockPattern(unsigned block) {
    QByteArray bytes(16, '\0');
    for (int i = 0; i < bytes.size(); ++i) {
        // Neighbouring blocks get different bytes, so data in the wrong block shows: block 1
        // begins 00 14 21.
        bytes[i] = static_cast<char>((block * 7 + static_cast<unsigned>(i) * 13) & 0xFF);
    }
    bytes[0] = 0x00; // never a blank (all 0xFF) block
    return bytes;
}

QByteArray PackageWithBlocks(std::initializer_list<unsigned> blocks) {
    QByteArray text;
    for (unsigned block : blocks) {
        // Block 3766 starts at 0xEB6000: the upper record carries 00 EB and the data record offset
        // 0x6000. With an upper record for each block, the blocks may come in any order.
        const unsigned address = block * 4096;
        QByteArray upper(2, '\0');
        upper[0] = static_cast<char>(address >> 24);
        upper[1] = static_cast<char>((address >> 16) & 0xFF);
        text += Record(2, 0, 4, upper);
        text += Record(16, address & 0xFFFF, 0, BlockPattern(block));
    }
    return text + ":00000001FF\r\n";
}

void HoldingSleepClock::Pause(DWORD /*ms*/) {
    std::unique_lock lock(m_mutex);
    ++m_pauses;
    if (m_holdAt != 0 && m_pauses == m_holdAt) {
        m_holding = true;
        m_changed.notify_all();
        // Waiting gives up the mutex, so the test can still call IsHolding and Release.
        m_changed.wait(lock, [&] { return !m_holding; });
    }
}

void HoldingSleepClock::HoldAfter(uint64_t pausesFromNow) {
    std::lock_guard lock(m_mutex);
    // After three pauses, HoldAfter(2) holds the fifth.
    m_holdAt = m_pauses + pausesFromNow;
}

bool HoldingSleepClock::IsHolding() const {
    std::lock_guard lock(m_mutex);
    return m_holding;
}

void HoldingSleepClock::Release() {
    std::lock_guard lock(m_mutex);
    // Clearing the target as well cancels a hold that hasn't been reached yet.
    m_holdAt = 0;
    m_holding = false;
    m_changed.notify_all();
}

LRESULT WatchedDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_UPGRADE_STEP) {
        ++m_steps;
    } else if (message == WM_UPGRADE_DONE) {
        ++m_dones;
    }
    return CKeelflashDlg::WindowProc(message, wParam, lParam);
}

// Call this before opening the box, whose own event loop then fires the timer. `seen` must stay
// valid until the timer has finished.
void InspectNextMessageBox(std::function<void(QMessageBox&)> inspect, bool* seen) {
    *seen = false;
    auto* timer = new QTimer;
    auto* clock = new QElapsedTimer;
    clock->start();
    QObject::connect(timer, &QTimer::timeout, timer, [=] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr && clock->elapsed() < 5000) {
            return;
        }
        // Stopped before `inspect` runs, as events handled there could otherwise enter this
        // function again after `clock` is deleted.
        timer->stop();
        timer->deleteLater();
        delete clock;
        if (box == nullptr) {
            return;
        }
        *seen = true;
        inspect(*box);
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
            ok->click();
        } else {
            box->reject();
        }
    });
    timer->start(10);
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    // Each of the worker's messages waits for this thread, so the loop must take events as they
    // come rather than in QTest::qWait's sleepy slices. The timer only wakes it to look at the
    // clock.
    QElapsedTimer clock;
    clock.start();
    QTimer wake;
    wake.start(50);
    // The condition is tested before the time, so one that already holds succeeds even with a
    // timeout of 0.
    while (!done()) {
        if (clock.elapsed() > timeoutMs) {
            return false;
        }
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

bool WaitForRunEnd(int timeoutMs) {
    // True at once if no run has started yet, so start the run first.
    return WaitUntil([] { return g_upgradeBusy == 0; }, timeoutMs);
}
