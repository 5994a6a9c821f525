/*
 * Builds the child widgets of a Qt dialog from a template whose positions and sizes are in dialog
 * units. CreateDialogFromTemplate sets the font first, derives the base units from that font, and
 * scales the client area and control rectangles through MapDialogRect and MulDiv. CreateControl
 * makes one widget per template entry, with the dialog as parent, and the caller gets id and
 * pointer pairs in template order. The contrast helpers serve MakeDisabledTextReadable, which
 * adjusts the palette of a disabled edit field.
 */
#include "mfc/qt/DialogTemplate.h"

#include "mfc/qt/CompletedPress.h"
#include "mfc/qt/ModuleResources.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <cmath>
#include <cstdint>

// The families are tried in order, and the sans-serif hint steers the fallback when none of them
// is installed.
QFont DialogFont(int pointSize) {
    QFont font;
    font.setFamilies({QStringLiteral("WenQuanYi Micro Hei"), QStringLiteral("Noto Sans CJK SC"),
                      QStringLiteral("Droid Sans Fallback")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(pointSize);
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    // The advance covers 52 letters, so dividing by 26 gives twice the average width, and adding 1
    // before halving rounds it. An advance of 400 pixels gives 400 / 26 = 15, then (15 + 1) / 2 =
    // 8.
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return {(width / 26 + 1) / 2, metrics.height()};
}

int MulDiv(int a, int b, int c) {
    if (c == 0) {
        return -1; // as Win32 does
    }
    // The product is formed in 64 bits so that it cannot overflow. Half the divisor is added to
    // the magnitude and the sign is put back last, which rounds halves away from zero: MulDiv(-7,
    // 6, 4) takes (42 + 2) / 4 = 11 and returns -11.
    const int64_t product = static_cast<int64_t>(a) * b;
    const int64_t half = (c < 0 ? -c : c) / 2;
    const bool negative = (product < 0) != (c < 0);
    const int64_t magnitude = ((product < 0 ? -product : product) + half) / (c < 0 ? -c : c);
    return static_cast<int>(negative ? -magnitude : magnitude);
}

// Horizontal values count quarters of the base width and vertical ones eighths of the base height.
// With units of 8 by 16, a 50 by 14 control becomes 100 by 28 pixels.
QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy) {
    return {MulDiv(x, units.cx, 4), MulDiv(y, units.cy, 8), MulDiv(cx, units.cx, 4),
            MulDiv(cy, units.cy, 8)};
}

namespace {

// Undoes the sRGB curve, because the luminance weights apply to linear light; channel values up to
// 10 fall on the curve's straight segment.
double Channel(int value) {
    const double c = value / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

double RelativeLuminance(const QColor& color) {
    return 0.2126 * Channel(color.red()) + 0.7152 * Channel(color.green()) +
           0.0722 * Channel(color.blue());
}

double ContrastRatio(const QColor& a, const QColor& b) {
    const double la = RelativeLuminance(a);
    const double lb = RelativeLuminance(b);
    // The lighter colour goes on top, so the argument order does not matter. The ratio runs from 1
    // for equal colours to 21 for black against white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

void MakeDisabledTextReadable(QWidget& control) {
    QPalette palette = control.palette();
    const QColor target = palette.color(QPalette::Active, QPalette::Text);
    QColor text = palette.color(QPalette::Disabled, QPalette::Text);
    // The style fills a disabled field with either colour, so the text must stand out on both.
    const auto readable = [&](const QColor& c) {
        return ContrastRatio(c, palette.color(QPalette::Disabled, QPalette::Base)) >=
                   MIN_TEXT_CONTRAST &&
               ContrastRatio(c, palette.color(QPalette::Disabled, QPalette::Window)) >=
                   MIN_TEXT_CONTRAST;
    };
    // Still grey where the theme allows it, so the field keeps looking disabled: move from the
    // theme's disabled colour toward the enabled text colour until the text is readable.
    for (int step = 1; step <= 20 && !readable(text); ++step) {
        // Each blend starts from the theme's colour, not from the previous attempt: step 5 is a
        // quarter of the way and step 20 is the enabled colour itself, which is kept whatever its
        // contrast.
        const double t = step / 20.0;
        const QColor from = palette.color(QPalette::Disabled, QPalette::Text);
        text = QColor::fromRgbF(
            static_cast<float>(from.redF() + (target.redF() - from.redF()) * t),
            static_cast<float>(from.greenF() + (target.greenF() - from.greenF()) * t),
            static_cast<float>(from.blueF() + (target.blueF() - from.blueF()) * t));
    }
    palette.setColor(QPalette::Disabled, QPalette::Text, text);
    control.setPalette(palette);
}

namespace {

QWidget* CreateControl(QDialog& dialog, const ControlTemplate& control, const QRect& rect) {
    const QString text = QString::fromUtf8(control.text);
    switch (control.kind) {
    case ControlKind::PushButton:
    case ControlKind::DefPushButton: {
        auto* button = new QPushButton(text, &dialog);
        // A focused push button takes Enter, as the Windows dialog manager makes it the
        // default button for as long as it has the focus.
        button->setAutoDefault(true);
        button->setDefault(control.kind == ControlKind::DefPushButton);
        ClickOnCompletedPress(*button);
        button->setGeometry(rect);
        return button;
    }
    case ControlKind::GroupBox: {
        auto* box = new QGroupBox(text, &dialog);
        box->setGeometry(rect);
        return box;
    }
    case ControlKind::StaticText: {
        auto* label = new QLabel(text, &dialog);
        // Plain text keeps QLabel from detecting markup, so angle brackets in a template text show
        // as written.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setGeometry(rect);
        return label;
    }
    case ControlKind::StaticIcon: {
        // An icon static sizes itself to the system's large icon, whatever its rectangle says.
        const int size = dialog.style()->pixelMetric(QStyle::PM_LargeIconSize);
        auto* label = new QLabel(&dialog);
        label->setPixmap(LoadResourceIcon(control.iconId).pixmap(size, size));
        label->setGeometry(rect.x(), rect.y(), size, size);
        return label;
    }
    case ControlKind::Edit: {
        auto* edit = new QLineEdit(text, &dialog);
        edit->setGeometry(rect);
        // The widget is still enabled here, as the caller disables it later; the helper names the
        // Disabled colour group explicitly, so it does not depend on that order.
        if (control.disabled) {
            MakeDisabledTextReadable(*edit);
        }
        return edit;
    }
    case ControlKind::Progress: {
        auto* bar = new QProgressBar(&dialog);
        bar->setTextVisible(false);
        bar->setRange(0, 100); // the control's initial range and position
        bar->setValue(0);
        bar->setGeometry(rect);
        return bar;
    }
    }
    return nullptr;
}

} // namespace

std::vector<std::pair<int, QWidget*>> CreateDialogFromTemplate(QDialog& dialog,
                                                               const DialogTemplate& tmpl) {
    const QFont font = DialogFont(tmpl.fontPointSize);
    // Child widgets inherit this font, and the units are measured from the same one, so rectangles
    // and text scale together.
    dialog.setFont(font);
    const DialogBaseUnits units = BaseUnitsOf(font);

    // CustomizeWindowHint drops the default title bar hints, so only the ones listed here are
    // requested, with no minimise or maximise button.
    Qt::WindowFlags flags = (tmpl.appWindow ? Qt::Window : Qt::Dialog) | Qt::CustomizeWindowHint |
                            Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    dialog.setWindowFlags(flags);
    dialog.setWindowTitle(QString::fromUtf8(tmpl.caption));
    dialog.setSizeGripEnabled(false);
    // The template gives the size of the client area without the frame, which is also what resize
    // and setFixedSize expect.
    const QRect client = MapDialogRect(units, 0, 0, tmpl.cx, tmpl.cy);
    if (tmpl.sizable) {
        dialog.resize(client.size());
    } else {
        dialog.setFixedSize(client.size());
    }

    ClickDefaultOnCompletedPress(dialog);
    std::vector<std::pair<int, QWidget*>> controls;
    QWidget* previousTabStop = nullptr;
    for (const ControlTemplate& control : tmpl.controls) {
        QWidget* widget = CreateControl(
            dialog, control, MapDialogRect(units, control.x, control.y, control.cx, control.cy));
        widget->setObjectName(QString::fromLatin1(control.name));
        widget->setEnabled(!control.disabled);
        // Windows puts the first control of a template on top; Qt the last created one.
        widget->lower();
        // Tab stops are chained in template order, each after the one before. Other controls
        // refuse the focus, except push buttons, which keep Qt's own focus policy.
        if (control.tabStop) {
            widget->setFocusPolicy(Qt::StrongFocus);
            if (previousTabStop != nullptr) {
                QWidget::setTabOrder(previousTabStop, widget);
            }
            previousTabStop = widget;
        } else if (control.kind != ControlKind::PushButton &&
                   control.kind != ControlKind::DefPushButton) {
            widget->setFocusPolicy(Qt::NoFocus);
        }
        controls.emplace_back(control.id, widget);
    }
    return controls;
}
