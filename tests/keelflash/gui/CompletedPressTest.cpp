// Return and Enter click a push button only once a press on it is released: a press alone (sent
// by another program, or a key held down whose release never comes) and the repeats of a held
// key click nothing, on the focused button as on the dialog's default button.
#include "mfc/qt/CompletedPress.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>
#include <QTest>

namespace {

// P and R: a press and a release of Return; p and r: the same repeated by a held key.
void Send(QWidget& target, const QString& keys) {
    for (const QChar key : keys) {
        const bool press = key == u'P' || key == u'p';
        const bool repeat = key == u'p' || key == u'r';
        QKeyEvent event(press ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Return,
                        Qt::NoModifier, QString(), repeat);
        QApplication::sendEvent(&target, &event);
    }
}

} // namespace

class CompletedPressTest : public QObject {
    Q_OBJECT

private slots:
    void returnClicksOnlyOnItsRelease_data() {
        QTest::addColumn<bool>("onTheButton");
        QTest::addColumn<QString>("keys");
        QTest::addColumn<int>("clicks");
        for (const bool onTheButton : {true, false}) {
            const char* where = onTheButton ? "the focused button: " : "the dialog: ";
            QTest::newRow(QByteArray(where).append("press and release").constData())
                << onTheButton << "PR" << 1;
            QTest::newRow(QByteArray(where).append("a press alone").constData())
                << onTheButton << "P" << 0;
            QTest::newRow(QByteArray(where).append("a held key, never released").constData())
                << onTheButton << "Pprprpr" << 0;
            QTest::newRow(QByteArray(where).append("a held key, then released").constData())
                << onTheButton << "PprprR" << 1;
            QTest::newRow(QByteArray(where).append("a release without its press").constData())
                << onTheButton << "R" << 0;
            QTest::newRow(QByteArray(where).append("two presses, each released").constData())
                << onTheButton << "PRPR" << 2;
        }
    }
    void returnClicksOnlyOnItsRelease() {
        QFETCH(bool, onTheButton);
        QFETCH(QString, keys);
        QFETCH(int, clicks);
        QDialog dialog;
        auto* button = new QPushButton(QStringLiteral("升级"), &dialog);
        button->setAutoDefault(true);
        button->setDefault(true);
        ClickOnCompletedPress(*button);
        ClickDefaultOnCompletedPress(dialog);
        int clicked = 0;
        connect(button, &QPushButton::clicked, [&clicked] { ++clicked; });
        dialog.show();
        // With no push button focused, the key goes to the dialog itself.
        Send(onTheButton ? static_cast<QWidget&>(*button) : static_cast<QWidget&>(dialog), keys);
        QCOMPARE(clicked, clicks);
    }
};

QTEST_MAIN(CompletedPressTest)
#include "CompletedPressTest.moc"
