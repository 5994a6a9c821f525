// The start operation's ways out that start no run, and the one where the worker cannot start.
#include "GuiTestSupport.h"
#include "orvusb/OrvUSBDevAdvExt.h"
#include "package/FlashImage.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <pthread.h>

namespace {

// Returns the emulator's count of headers. A counters call that returns 0 also reads as 0
// exchanges here.
unsigned long long ExchangesSeen() {
    OrvUSBAdvExt_EmulatorCounters counters{};
    return OrvUSBAdvExt_GetEmulatorCounters(&counters) != 0 ? counters.headers : 0;
}

} // namespace

// Each test builds its own folder and dialog. The flash image and the busy flag are globals shared
// by the tests, so a test that changes one has to put it back for the next.
class StartOperationTest : public QObject {
    Q_OBJECT

private:
    VirtualSleepClock m_clock;
    // Declared after the clock it is given, so it is built after it and destroyed before it.
    ScopedSleepClock m_installedClock{m_clock};

private slots:
    void initTestCase() {
        // One allocation serves the whole class. The row without an image hides the pointer for a
        // while and does not free it.
        AllocateFlashImage();
        QVERIFY(g_flashImage != nullptr);
    }

    void refusedLoadsShowTheirTextAndStartNoRun_data() {
        QTest::addColumn<QByteArray>("package"); // empty: no package file at all
        QTest::addColumn<bool>("withImage");
        QTest::addColumn<QString>("status");
        QTest::newRow("no package") << QByteArray() << true << Utf8("升级包打开失败");
        QTest::newRow("damaged package") << QByteArray("not a record\r\n:00000001FF\r\n") << true
                                         << Utf8("升级包已经损坏,请重新下载");
        // The block data stays intact and only the closing record is cut out, so the load has to
        // notice that the end is missing. The text is the one for a damaged package.
        QTest::newRow("package without end record")
            << PackageWithBlocks({3}).replace(":00000001FF\r\n", "") << true
            << Utf8("升级包已经损坏,请重新下载");
        // The package itself is whole, so the missing image is the only thing that can cause this
        // refusal.
        QTest::newRow("image never allocated")
            << PackageWithBlocks({3}) << false << Utf8("内存空间不足");
    }
    void refusedLoadsShowTheirTextAndStartNoRun() {
        QFETCH(QByteArray, package);
        QFETCH(bool, withImage);
        QFETCH(QString, status);
        TestFolder folder;
        QVERIFY(folder.IsValid());
        if (!package.isEmpty()) {
            folder.WritePackage(package);
        }

        // The pointer is kept because the next lines may set the global to null; losing it would
        // leave the later tests with no image.
        char* const image = g_flashImage;
        if (!withImage) {
            g_flashImage = nullptr;
        }
        WatchedDialog dlg;
        QVERIFY(dlg.Create());
        dlg.Progress()->setValue(57); // the click must reset it
        // The second click must get the same answer as the first, which shows that a refusal
        // leaves no busy flag or half-reset bar behind.
        for (int click = 0; click < 2; ++click) {
            QTest::mouseClick(dlg.Upgrade(), Qt::LeftButton);
            QCOMPARE(dlg.Status()->text(), status);
            QCOMPARE(dlg.Progress()->value(), 0);
            // One step for each block from 0 to 3766, which makes 3767.
            QCOMPARE(dlg.Progress()->maximum(), 3767);
            QCOMPARE(g_upgradeBusy, 0);
        }
        g_flashImage = image;
        // Messages from a worker started by mistake would arrive through the event loop, so it
        // gets 20 ms to deliver them before the counts are checked for zero.
        QTest::qWait(20);
        QCOMPARE(dlg.m_steps + dlg.m_dones, 0);
        QCOMPARE(ExchangesSeen(), 0ull);
    }

    // The package is looked for at each click: once it is there, the next click starts a run.
    void aClickAfterAMissingPackageTriesAgain() {
        TestFolder folder;
        QVERIFY(folder.IsValid());
        WatchedDialog dlg;
        QVERIFY(dlg.Create());
        QTest::mouseClick(dlg.Upgrade(), Qt::LeftButton);
        QCOMPARE(dlg.Status()->text(), Utf8("升级包打开失败"));

        // Uses the highest and the lowest block, 3766 and 0, so both ends of the image carry data.
        folder.WritePackage(PackageWithBlocks({3766, 0}));
        QTest::mouseClick(dlg.Upgrade(), Qt::LeftButton);
        QCOMPARE(dlg.Status()->text(), Utf8("升级中,请耐心等待..."));
        QVERIFY(WaitForRunEnd());
        QCOMPARE(dlg.Status()->text(), Utf8("升级成功"));
    }

    // A package named on the command line stands in for the fixed name, with the same texts;
    // a fixed-name file beside it is never read.
    void aPackageGivenByPathIsReadInsteadOfTheFixedName_data() {
        QTest::addColumn<QByteArray>("atPath"); // empty: nothing at the path
        QTest::addColumn<QByteArray>("fixedName");
        QTest::addColumn<QString>("status");
        // In each row the fixed-name file would give another status than the one expected. With a
        // whole package at the path and a damaged one beside it, for example, reading the wrong
        // file would show the damaged text instead of success.
        const QByteArray whole = PackageWithBlocks({7});
        const QByteArray damaged("not a record\r\n:00000001FF\r\n");
        QTest::newRow("whole at the path") << whole << damaged << Utf8("升级成功");
        QTest::newRow("nothing at the path") << QByteArray() << whole << Utf8("升级包打开失败");
        QTest::newRow("damaged at the path")
            << damaged << whole << Utf8("升级包已经损坏,请重新下载");
    }
    void aPackageGivenByPathIsReadInsteadOfTheFixedName() {
        QFETCH(QByteArray, atPath);
        QFETCH(QByteArray, fixedName);
        QFETCH(QString, status);
        TestFolder folder;
        QVERIFY(folder.IsValid());
        folder.WritePackage(fixedName);
        QTemporaryDir elsewhere;
        // The space and the Chinese letters check that the path survives the trip through encoded
        // bytes and std::string.
        const QString path = elsewhere.filePath(Utf8("固件 v2.hex"));
        if (!atPath.isEmpty()) {
            // The file object lives only in this block, so it is closed and its bytes are written
            // out before the click reads them.
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(atPath);
        }
        WatchedDialog dlg;
        dlg.SetPackagePath(QFile::encodeName(path).toStdString());
        QVERIFY(dlg.Create());
        QTest::mouseClick(dlg.Upgrade(), Qt::LeftButton);
        QVERIFY(WaitForRunEnd());
        QCOMPARE(dlg.Status()->text(), status);
        // Only the successful row may report a finished run; the two refused rows never start one.
        QCOMPARE(dlg.m_dones, status == Utf8("升级成功") ? 1 : 0);
    }

    void aWorkerThatCannotStartClearsTheBusyFlag() {
        TestFolder folder;
        QVERIFY(folder.IsValid());
        folder.WritePackage(PackageWithBlocks({5}));
        WatchedDialog dlg;
        QVERIFY(dlg.Create());

        // A default stack larger than the address space: every new thread fails to start.
        pthread_attr_t previous;
        // The default attributes hold for the whole process, so they are saved here to be put back
        // after the click.
        QCOMPARE(pthread_getattr_default_np(&previous), 0);
        size_t previousStack = 0;
        pthread_attr_getstacksize(&previous, &previousStack);
        pthread_attr_t huge;
        pthread_attr_init(&huge);
        // 2 to the power 52 bytes is 4 PiB. Setting the size reserves nothing yet; the failure
        // comes when a thread is created with it.
        QCOMPARE(pthread_attr_setstacksize(&huge, size_t{1} << 52), 0);
        QCOMPARE(pthread_setattr_default_np(&huge), 0);
        QTest::mouseClick(dlg.Upgrade(), Qt::LeftButton);
        // Put back before the checks below, because a failing check returns at once and would
        // leave the process unable to start threads.
        QCOMPARE(pthread_setattr_default_np(&previous), 0);
        pthread_attr_destroy(&huge);
        pthread_attr_destroy(&previous);

        QCOMPARE(g_upgradeBusy, 0);
        QCOMPARE(dlg.Status()->text(), Utf8("升级失败,请重新升级"));

        // Nothing is left over: the next click runs.
        QTest::mouseClick(dlg.Upgrade(), Qt::LeftButton);
        QVERIFY(WaitForRunEnd());
        QCOMPARE(dlg.Status()->text(), Utf8("升级成功"));
        // The count covers both clicks, so a value of 1 also shows that the failed start sent no
        // done message.
        QCOMPARE(dlg.m_dones, 1);
    }
};

// The class is declared in a .cpp file, so the moc output has to be included after it for its
// meta-object code to see the class.
QTEST_MAIN(StartOperationTest)
#include "StartOperationTest.moc"
