// What the window tests share: a working folder of their own with the emulated device in it,
// packages written by the test, a sleep clock that can hold the worker at a chosen pause, and
// the dialog's controls found by their identifiers' names.
#pragma once

#include "KeelflashDlg.h"
#include "kernel32/SleepClock.h"
#include "mfc/qt/DialogWindow.h"

#include <QByteArray>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QTemporaryDir>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>

class QMenu;
class QMessageBox;

// A fresh temporary folder made the current directory, with a freshly started emulator that
// keeps its flash there and acts out `faults` (ORVUSB_EMULATOR_FAULTS syntax).
class TestFolder {
public:
    explicit TestFolder(const char* faults = "");
    ~TestFolder();
    TestFolder(const TestFolder&) = delete;
    TestFolder& operator=(const TestFolder&) = delete;

    bool IsValid() const { return m_dir.isValid(); }
    QString FlashPath() const { return m_dir.filePath(QStringLiteral("emulated-flash.bin")); }
    // Writes the upgrade package of fixed name into the folder.
    void WritePackage(const QByteArray& text) const;

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// A whole package with one 16-byte data record at the start of each of `blocks`; the bytes of a
// block's record are BlockPattern(block).
QByteArray PackageWithBlocks(std::initializer_list<unsigned> blocks);
QByteArray BlockPattern(unsigned block);

// Runs at once, like the virtual clock, except at one chosen pause: there the sleeping thread
// (the worker) waits until the test releases it, so that the test sees the window mid-run.
class HoldingSleepClock : public SleepClock {
public:
    void Pause(DWORD ms) override;

    // The pause after `pausesFromNow` more pauses holds its thread.
    void HoldAfter(uint64_t pausesFromNow);
    bool IsHolding() const;
    void Release();

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    uint64_t m_pauses = 0;
    uint64_t m_holdAt = 0; // 0: never
    bool m_holding = false;
};

// The upgrade window with a count of the worker's messages that reached it.
class WatchedDialog : public CKeelflashDlg {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    // The window as the user sees it.
    QDialog& Window() const { return GetWindow(); }
    QPushButton* Upgrade() const {
        return Window().findChild<QPushButton*>(QStringLiteral("IDC_UPGRADE"));
    }
    QLineEdit* Status() const {
        return Window().findChild<QLineEdit*>(QStringLiteral("IDC_STATUS"));
    }
    QProgressBar* Progress() const {
        return Window().findChild<QProgressBar*>(QStringLiteral("IDC_PROGRESS"));
    }
    // The window menu, made on first use.
    QMenu* SystemMenu() {
        GetSystemMenu(FALSE);
        return GetWindow().SystemMenu();
    }

    int m_steps = 0;
    int m_dones = 0;
};

// Once a message box is the active modal window, hands it to `inspect` and then presses its
// OK button. Gives up after five seconds so that a missing box fails the test instead of
// hanging it; *seen tells whether a box was found.
void InspectNextMessageBox(std::function<void(QMessageBox&)> inspect, bool* seen);

// Lets events run, as they arrive, until done() is true; false after `timeoutMs`.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 60000);
// Until no run is in progress.
bool WaitForRunEnd(int timeoutMs = 60000);

QString Utf8(const char* text);
