// Whole runs through the window: what the window shows during and after them, a click and a
// close request while one is in progress, and a run after a run.
#include "GuiTestSupport.h"
#include "orvusb/OrvUSBDevAdvExt.h"
#include "package/FlashImage.h"

#include <QLabel>
#include <QMessageBox>
#include <QTest>

namespace {

OrvUSBAdvExt_EmulatorCounters Counters() {
    OrvUSBAdvExt_EmulatorCounters counters{};
    OrvUSBAdvExt_GetEmulatorCounters(&counters);
    return counters;
}

QByteArray EmulatedBlockStart(unsigned block) {
    QByteArray bytes(16, '\0');
    OrvUSBAdvExt_ReadEmulatorFlash(block * 4096, reinterpret_cast<unsigned char*>(bytes.data()),
                                   16);
    return bytes;
}

// Starts a run and holds the worker mid-way: at its 101st pause, after 100 blank blocks.
bool StartHeldRun(WatchedDialog& dlg, HoldingSleepClock& clock) {
    clock.HoldAfter(101);
    QTest::mouseClick(dlg.Upgrade(), Qt::LeftButton);
    return WaitUntil([&] { return clock.IsHolding(); }, 10000);
}

} // namespace

class UpgradeRunTest : public QObject {
    Q_OBJECT

private:
    HoldingSleepClock m_clock;
    ScopedSleepClock m_installedClock{m_clock};

private slots:
    void initTestCase() {
        AllocateFlashImage();
        QVERIFY(g_flashImage != nullptr);
    }
    void cleanup() {
        m_clock.Release();
        QVERIFY(WaitForRunEnd());
    }

    void aWholePackageIsWrittenAndFillsTheBar() {
        TestFolder folder;
        QVERIFY(folder.IsValid());
        // Blocks 10 to 3766 are blank, so the worker's 101st pause comes before block 3666.
        folder.WritePackage(PackageWithBlocks({5, 0, 9}));
        WatchedDialog dlg;
        QVERIFY(dlg.Create());

        QVERIFY(StartHeldRun(dlg, m_clock));
        QCOMPARE(dlg.Status()->text(), Utf8("升级中,请耐心等待..."));
        QCOMPARE(dlg.Progress()->value(), 100);
        QCOMPARE(g_upgradeBusy, 1);

        m_clock.Release();
        QVERIFY(WaitForRunEnd());
        QCOMPARE(dlg.Status()->text(), Utf8("升级成功"));
        QCOMPARE(dlg.Progress()->value(), 3767);
        QCOMPARE(dlg.Progress()->maximum(), 3767);
        QCOMPARE(dlg.m_steps, 3767);
        QCOMPARE(dlg.m_dones, 1);
        const OrvUSBAdvExt_EmulatorCounters counters = Counters();
        QCOMPARE(counters.blocksStored, 3ull);
        QCOMPARE(counters.finishes, 1ull);
        for (unsigned block : {0u, 5u, 9u}) {
            QCOMPARE(EmulatedBlockStart(block), BlockPattern(block));
        }
    }

    // Block 2000 fails six times: the bar keeps the 1766 steps of blocks 3766 to 2001. The fault
    // is used up then, so the next click resets the bar and the run goes through.
    void aFailedRunStopsTheBarAndTheNextClickRunsAgain() {
        TestFolder folder("badsum@2000x6");
        QVERIFY(folder.IsValid());
        folder.WritePackage(PackageWithBlocks({3700, 2000, 5}));
        WatchedDialog dlg;
        QVERIFY(dlg.Create());

        QTest::mouseClick(dlg.Upgrade(), Qt::LeftButton);
        QVERIFY(WaitForRunEnd());
        QCOMPARE(dlg.Status()->text(), Utf8("升级失败,请重新升级"));
        QCOMPARE(dlg.Progress()->value(), 1766);
        // Below the failed block nothing was sent, and no finishing command.
        QCOMPARE(EmulatedBlockStart(3700), BlockPattern(3700));
        QCOMPARE(EmulatedBlockStart(5), QByteArray(16, '\xFF'));
        QCOMPARE(Counters().finishes, 0ull);
        QCOMPARE(dlg.m_dones, 1);

        m_clock.HoldAfter(1); // before the first block: the bar must already stand at 0
        QTest::mouseClick(dlg.Upgrade(), Qt::LeftButton);
        QVERIFY(WaitUntil([&] { return m_clock.IsHolding(); }, 10000));
        QCOMPARE(dlg.Progress()->value(), 0);
        QCOMPARE(dlg.Status()->text(), Utf8("升级中,请耐心等待..."));
        m_clock.Release();
        QVERIFY(WaitForRunEnd());
        QCOMPARE(dlg.Status()->text(), Utf8("升级成功"));
        QCOMPARE(dlg.Progress()->value(), 3767);
        QCOMPARE(dlg.m_dones, 2);
    }

    // The click shows the busy box and changes nothing; the box's own loop keeps handling the
    // worker's messages, so the run can end while it is open.
    void aClickDuringARunShowsTheBusyBoxWhileTheRunGoesOn() {
        TestFolder folder;
        QVERIFY(folder.IsValid());
        folder.WritePackage(PackageWithBlocks({1}));
        WatchedDialog dlg;
        QVERIFY(dlg.Create());
        QVERIFY(StartHeldRun(dlg, m_clock));

        bool seen = false;
        QString title, text, statusInBox, statusAtEnd, buttonText;
        QFont boxFont, textFont;
        int buttons = 0, barInBox = -1, barAtEnd = -1;
        bool endedInBox = false;
        InspectNextMessageBox(
            [&](QMessageBox& box) {
                title = box.windowTitle();
                text = box.text();
                buttons = static_cast<int>(box.buttons().size());
                buttonText = box.buttons().value(0) ? box.buttons()[0]->text() : QString();
                boxFont = box.font();
                if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
                    textFont = label->font();
                }
                statusInBox = dlg.Status()->text();
                barInBox = dlg.Progress()->value();
                m_clock.Release();
                endedInBox = WaitForRunEnd(30000);
                statusAtEnd = dlg.Status()->text();
                barAtEnd = dlg.Progress()->value();
            },
            &seen);
        QTest::mouseClick(dlg.Upgrade(), Qt::LeftButton); // returns when the box is closed
        QVERIFY(seen);
        QCOMPARE(title, QCoreApplication::applicationName());
        QCOMPARE(text, Utf8("升级中,请耐心等待"));
        QCOMPARE(buttons, 1);
        QCOMPARE(buttonText, Utf8("确定"));
        QCOMPARE(boxFont, dlg.Window().font());
        QCOMPARE(textFont, dlg.Window().font());
        QCOMPARE(statusInBox, Utf8("升级中,请耐心等待..."));
        QCOMPARE(barInBox, 100);
        QVERIFY(endedInBox);
        QCOMPARE(statusAtEnd, Utf8("升级成功"));
        QCOMPARE(barAtEnd, 3767);
        QCOMPARE(dlg.m_steps, 3767); // one worker only
        QCOMPARE(dlg.m_dones, 1);

        QTest::mouseClick(dlg.Upgrade(), Qt::LeftButton); // the flag is clear: a new run
        QCOMPARE(dlg.Status()->text(), Utf8("升级中,请耐心等待..."));
        QVERIFY(WaitForRunEnd());
        QCOMPARE(dlg.m_dones, 2);
    }

    void closingIsRefusedDuringARunAndWorksAfter_data() {
        QTest::addColumn<bool>("byEscape"); // else the close box (a close event)
        QTest::newRow("close box") << false;
        QTest::newRow("Esc") << true;
    }
    void closingIsRefusedDuringARunAndWorksAfter() {
        QFETCH(bool, byEscape);
        TestFolder folder;
        QVERIFY(folder.IsValid());
        folder.WritePackage(PackageWithBlocks({1}));
        WatchedDialog dlg;
        QVERIFY(dlg.Create());
        const auto requestClose = [&] {
            if (byEscape) {
                QTest::keyClick(&dlg.Window(), Qt::Key_Escape);
            } else {
                dlg.Window().close();
            }
        };
        QVERIFY(StartHeldRun(dlg, m_clock));

        bool seen = false;
        QString text;
        InspectNextMessageBox([&](QMessageBox& box) { text = box.text(); }, &seen);
        requestClose();
        QVERIFY(seen);
        QCOMPARE(text, Utf8("升级中,请耐心等待"));
        QVERIFY(dlg.Window().isVisible());
        QCOMPARE(g_upgradeBusy, 1);

        m_clock.Release();
        QVERIFY(WaitForRunEnd());
        QCOMPARE(dlg.Status()->text(), Utf8("升级成功"));
        requestClose();
        QVERIFY(!dlg.Window().isVisible());
        QCOMPARE(dlg.Window().result(), int(QDialog::Rejected));
    }
};

QTEST_MAIN(UpgradeRunTest)
#include "UpgradeRunTest.moc"
