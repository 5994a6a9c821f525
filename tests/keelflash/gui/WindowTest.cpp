// The upgrade window as the template describes it, its window menu, and the About box.
#include "AboutDlg.h"
#include "GuiTestSupport.h"
#include "mfc/qt/DialogTemplate.h"
#include "res/Resource.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMap>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// The base units computed here from the window's font, as Windows computes them.
QRect Expected(const QWidget& dialog, int x, int y, int cx, int cy) {
    const QFontMetrics metrics(dialog.font());
    // The average letter width is taken over all 52 letters and rounded in whole numbers. A string
    // 364 pixels wide gives 364 / 26 = 14, then (14 + 1) / 2 = 7.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // A horizontal unit is a quarter of the average letter width and a vertical one an eighth of
    // the font height. A width of 7 and a height of 16 give 1.75 and 2 pixels.
    const double ux = ((letters / 26 + 1) / 2) / 4.0;
    const double uy = metrics.height() / 8.0;
    const auto round = [](double value) { return static_cast<int>(std::lround(value)); };
    // Position and size are rounded each on their own, not edge by edge. At 1.75 by 2 pixels a
    // unit, the button's 15, 16, 50, 14 become 26, 32, 88, 28.
    return {round(x * ux), round(y * uy), round(cx * ux), round(cy * uy)};
}

// The relative luminance of WCAG, from 0 for black to 1 for white. Each channel is made linear
// before weighting, because sRGB values do not grow evenly with light.
double Luminance(QRgb rgb) {
    const auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) +
           0.0722 * channel(qBlue(rgb));
}

// The order of the two colours does not matter. Equal colours give 1, and black on white gives
// 1.05 / 0.05 = 21, the largest value there is.
double Contrast(QRgb a, QRgb b) {
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// Runs `check` on the About box once it is the active modal window, then closes it by `key`.
void InspectAboutBox(std::function<void(CAboutDlg&)> check, Qt::Key key, bool* seen) {
    *seen = false;
    // Has to be queued before the box is opened, since the opening call blocks and the timer fires
    // in the box's own loop. The lambda copies its captures because this function has returned by
    // then; the flag behind the pointer must still be alive.
    QTimer::singleShot(0, [=] {
        auto* about = dynamic_cast<CAboutDlg*>(DialogOfWindow(QApplication::activeModalWidget()));
        if (about == nullptr) {
            return;
        }
        *seen = true;
        // The check comes before the key, which closes the box.
        check(*about);
        QTest::keyClick(&about->GetWindow(), key);
    });
}

} // namespace

// Every test that needs the window creates its own, so no test sees text, focus or size left by
// another.
class WindowTest : public QObject {
    Q_OBJECT

private slots:
    // 7 * 3 / 2 is 10.5 and goes to 11, and its negative goes to -11, away from zero. 15 / 4 =
    // 3.75 goes up to 4 and 5 / 4 = 1.25 down to 1. A divisor of 0 gives -1.
    void mulDivRoundsHalfAwayFromZero() {
        QCOMPARE(MulDiv(7, 3, 2), 11);
        QCOMPARE(MulDiv(-7, 3, 2), -11);
        QCOMPARE(MulDiv(5, 3, 4), 4);
        QCOMPARE(MulDiv(5, 1, 4), 1);
        QCOMPARE(MulDiv(1, 1, 0), -1);
    }

    void theDialogFontCoversChinese() {
        const QFont font = DialogFont(9);
        // QFontInfo tells which font was really found, while QFont only repeats what was asked
        // for. The test therefore needs this font installed.
        QCOMPARE(QFontInfo(font).family(), QStringLiteral("WenQuanYi Micro Hei"));
        QCOMPARE(font.pointSize(), 9);
        QVERIFY(QFontMetrics(font).inFontUcs4(U'升'));
    }

    // The rectangles are in dialog units, and the names are the object names by which the controls
    // are found.
    void theWindowIsLaidOutInDialogUnits_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("units");
        QTest::newRow("button") << "IDC_UPGRADE" << QRect(15, 16, 50, 14);
        QTest::newRow("group box") << "IDC_STATIC" << QRect(7, 5, 308, 56);
        QTest::newRow("status") << "IDC_STATUS" << QRect(74, 16, 232, 14);
        QTest::newRow("progress") << "IDC_PROGRESS" << QRect(14, 39, 292, 14);
    }
    void theWindowIsLaidOutInDialogUnits() {
        QFETCH(QString, name);
        QFETCH(QRect, units);
        WatchedDialog dlg;
        QVERIFY(dlg.Create());
        // The window's own size, without the frame of the window manager, must match 322 by 69
        // units.
        QCOMPARE(dlg.Window().size(), Expected(dlg.Window(), 0, 0, 322, 69).size());
        auto* control = dlg.Window().findChild<QWidget*>(name);
        QVERIFY(control != nullptr);
        const QRect expected =
            Expected(dlg.Window(), units.x(), units.y(), units.width(), units.height());
        QCOMPARE(control->geometry(), expected);
        // Nothing lays the controls out again when the window is resized.
        dlg.Window().resize(dlg.Window().width() + 150, dlg.Window().height() + 80);
        // Lets a layout, if there were one, act on the new size before the position is compared
        // again.
        QCoreApplication::processEvents();
        QCOMPARE(control->geometry(), expected);
    }

    void theWindowIsASizableTopLevelWithoutMinimiseOrMaximise() {
        WatchedDialog dlg;
        QVERIFY(dlg.Create());
        QCOMPARE(dlg.Window().windowTitle(), Utf8("Velmo905 Pro 升级软件V1.0"));
        QCOMPARE(dlg.Window().windowType(), Qt::Window); // a taskbar entry of its own
        const Qt::WindowFlags flags = dlg.Window().windowFlags();
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        // Equal smallest and largest sizes would pin the window, so a difference shows that it can
        // be resized.
        QVERIFY(dlg.Window().minimumSize() != dlg.Window().maximumSize());
        QVERIFY(!dlg.Window().windowIcon().isNull());
        QVERIFY(dlg.Window().windowIcon().availableSizes().contains(QSize(48, 48)));
    }

    void theControlsAreTheTemplates() {
        WatchedDialog dlg;
        QVERIFY(dlg.Create());
        QCOMPARE(dlg.Upgrade()->text(), Utf8("升级"));
        QCOMPARE(dlg.Window().findChild<QGroupBox*>()->title(), QString());
        QCOMPARE(dlg.Status()->text(), QString());
        QVERIFY(!dlg.Status()->isEnabled()); // neither typed into nor selected
        QCOMPARE(dlg.Progress()->value(), 0);
        QVERIFY(!dlg.Progress()->isTextVisible());
        // The focus is on the button, and the group box, though later in the template, lies
        // under it: a click on the button reaches the button.
        QCOMPARE(dlg.Window().focusWidget(), dlg.Upgrade());
        const QPoint centre = dlg.Upgrade()->geometry().center();
        // childAt returns the topmost child at the point, so the group box would be found here if
        // it lay above the button.
        QCOMPARE(dlg.Window().childAt(centre), dlg.Upgrade());
        // Tab order is template order: button, then the status field.
        QWidget* next = dlg.Upgrade()->nextInFocusChain();
        // The focus chain is a ring and also holds widgets that Tab skips, so others may stand
        // between the two. Coming back to the button ends the walk, and the comparison then fails
        // instead of looping forever.
        while (next != dlg.Status() && next != dlg.Upgrade()) {
            next = next->nextInFocusChain();
        }
        QCOMPARE(next, dlg.Status());
    }

    // The status field stays disabled, but its text must be readable: WCAG's 4.5:1 between the
    // text and the field's background, as drawn.
    void theDisabledStatusTextIsReadable() {
        WatchedDialog dlg;
        QVERIFY(dlg.Create());
        QVERIFY(!dlg.Status()->isEnabled());
        dlg.Status()->setText(Utf8("升级中,请耐心等待..."));
        // Grabbing draws the widget as the style paints it, so the test judges the colours seen
        // and not those set in a palette. A format without alpha makes equal colours equal keys.
        const QImage image = dlg.Status()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // Inside the frame: the commonest colour is the background, the one farthest from it in
        // luminance is the text.
        QMap<QRgb, int> counts;
        // Leaves out 3 pixels on each side, so the colours of the frame are not taken for text.
        for (int y = 3; y < image.height() - 3; ++y) {
            for (int x = 3; x < image.width() - 3; ++x) {
                ++counts[image.pixel(x, y)];
            }
        }
        QRgb background = counts.firstKey();
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > counts[background]) {
                background = it.key();
            }
        }
        // 1 is the contrast of a colour with itself. If no text is drawn, the background is the
        // only colour, the ratio stays at 1 and the check fails.
        double best = 1.0;
        QRgb text = background;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            // Smoothed letter edges mix text and background and so contrast less than the full
            // strokes; the highest ratio is thus the nearest to the real text colour.
            if (const double ratio = Contrast(it.key(), background); ratio > best) {
                best = ratio;
                text = it.key();
            }
        }
        QVERIFY2(best >= 4.5, qPrintable(QStringLiteral("text %1 on %2: %3:1")
                                             .arg(QColor(text).name(), QColor(background).name())
                                             .arg(best, 0, 'f', 2)));
    }

    void theWindowMenuEndsWithTheAboutItem() {
        WatchedDialog dlg;
        QVERIFY(dlg.Create());
        const QList<QAction*> actions = dlg.SystemMenu()->actions();
        // Room for the separator, the About item and at least one entry before them. It also keeps
        // the index size - 2 below within the list.
        QVERIFY(actions.size() >= 3);
        QVERIFY(actions[actions.size() - 2]->isSeparator());
        QCOMPARE(actions.last()->text(), Utf8("关于 Keelflash(&A)..."));
        QCOMPARE(actions.last()->data().toUInt(), IDM_ABOUTBOX);

        // Right click and the menu key both open it.
        for (auto reason : {QContextMenuEvent::Mouse, QContextMenuEvent::Keyboard}) {
            QWidget* shown = nullptr;
            // The menu is expected to run its own loop inside sendEvent. The timer fires there,
            // notes the popup and closes it, which lets sendEvent return. If no menu opens in that
            // time, the pointer is still null at the comparison.
            QTimer::singleShot(0, [&] {
                shown = QApplication::activePopupWidget();
                if (shown != nullptr) {
                    shown->close();
                }
            });
            QContextMenuEvent event(reason, QPoint(5, 5), dlg.Window().mapToGlobal(QPoint(5, 5)));
            QApplication::sendEvent(dlg.Upgrade(), &event); // passed on to the window
            QCOMPARE(shown, dlg.SystemMenu());
        }
    }

    // Both keys must close the box, so the whole test runs once for each.
    void theAboutItemOpensTheAboutBox_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("Enter") << int(Qt::Key_Return);
        QTest::newRow("Esc") << int(Qt::Key_Escape);
    }
    void theAboutItemOpensTheAboutBox() {
        QFETCH(int, key);
        WatchedDialog dlg;
        QVERIFY(dlg.Create());
        bool seen = false;
        QString caption, text, button;
        bool buttonIsDefaultAndFocused = false, iconShown = false, fixedSize = false;
        // Arranged before the menu item is triggered. The values are copied out while the box is
        // open and compared only afterwards, when the box is gone.
        InspectAboutBox(
            [&](CAboutDlg& about) {
                caption = about.GetWindow().windowTitle();
                fixedSize = about.GetWindow().minimumSize() == about.GetWindow().maximumSize();
                for (auto* label : about.GetWindow().findChildren<QLabel*>()) {
                    // The box's labels are told apart by their picture: one with a pixmap is the
                    // icon, one without is the text.
                    if (label->pixmap().isNull()) {
                        text = label->text();
                    } else {
                        iconShown = true;
                    }
                }
                auto* ok = about.GetWindow().findChild<QPushButton*>(QStringLiteral("IDOK"));
                button = ok->text();
                // Being the default button lets it answer Enter, and having the focus lets the
                // keyboard reach it without a Tab first.
                buttonIsDefaultAndFocused =
                    ok->isDefault() && about.GetWindow().focusWidget() == ok;
            },
            static_cast<Qt::Key>(key), &seen);
        dlg.SystemMenu()->actions().last()->trigger(); // returns when the box closes
        // Checked first, because without a look at the box the values below would still be empty
        // and their failures would mislead.
        QVERIFY(seen);
        QCOMPARE(caption, Utf8("关于 Keelflash"));
        QCOMPARE(text, Utf8("Keelflash，1.0 版"));
        QCOMPARE(button, Utf8("确定"));
        QVERIFY(buttonIsDefaultAndFocused);
        QVERIFY(iconShown);
        QVERIFY(fixedSize);
        // The key must have closed the About box alone: no modal window is left, and the upgrade
        // window is still on screen, also after Esc.
        QVERIFY(QApplication::activeModalWidget() == nullptr);
        QVERIFY(dlg.Window().isVisible());
    }
};

QTEST_MAIN(WindowTest)
#include "WindowTest.moc"
