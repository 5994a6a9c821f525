// Dialogs are described the way a resource script describes them, in dialog units, and laid out
// in pixels the way Windows lays them out: one horizontal unit is a quarter of the dialog font's
// average character width, one vertical unit an eighth of its height. The controls keep these
// places for the life of the window; nothing lays them out again on a resize.
#pragma once

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

#include <span>
#include <utility>
#include <vector>

class QDialog;
class QWidget;

enum class ControlKind {
    PushButton,
    DefPushButton,
    GroupBox,
    StaticText,
    StaticIcon,
    Edit,
    Progress
};

struct ControlTemplate {
    int id;
    const char* name; // the identifier's name, given to the widget as its object name
    ControlKind kind;
    const char* text; // UTF-8; for a static icon, unused (iconId names the icon)
    unsigned iconId;  // StaticIcon only
    int x, y, cx, cy; // dialog units
    bool tabStop;
    bool disabled;
};

struct DialogTemplate {
    unsigned id;
    const char* caption; // UTF-8
    int cx, cy;          // client area, dialog units
    int fontPointSize;
    bool sizable;   // a sizable frame (WS_THICKFRAME) rather than a fixed modal frame
    bool appWindow; // its own taskbar entry (WS_EX_APPWINDOW)
    std::span<const ControlTemplate> controls;
};

struct DialogBaseUnits {
    int cx; // average character width, pixels
    int cy; // character height, pixels
};

// The 9-point dialog font. "MS Shell Dlg" does not exist here; a sans-serif face that covers
// Chinese stands in for it, so the texts render as characters and the metrics fit them.
QFont DialogFont(int pointSize);

// As GdiGetCharDimensions: the width of the 52 Latin letters, averaged and rounded; the height
// of the font's cell.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// Win32 MulDiv: a * b / c rounded half away from zero, in 64-bit arithmetic.
int MulDiv(int a, int b, int c);

// As MapDialogRect for a control: origin and size each converted on their own.
QRect MapDialogRect(const DialogBaseUnits& units, int x, int y, int cx, int cy);

// WCAG's relative luminance of a colour and the contrast ratio of two (1 to 21).
double RelativeLuminance(const QColor& color);
double ContrastRatio(const QColor& a, const QColor& b);

// The contrast that text needs to be read by everyone (WCAG AA for normal text).
constexpr double MIN_TEXT_CONTRAST = 4.5;

// A disabled control draws its text in the theme's disabled colour, too faint on its grey to
// read (about 1.6:1 in Qt's own theme). The control stays disabled; its disabled text colour is
// moved toward the enabled one until it reaches MIN_TEXT_CONTRAST.
void MakeDisabledTextReadable(QWidget& control);

// Builds the window and its controls from the template into dialog: caption, font, frame, client
// size, the controls in template order (which is the tab order; the first control is on top, as
// on Windows). Returns the controls with their identifiers, in template order.
std::vector<std::pair<int, QWidget*>> CreateDialogFromTemplate(QDialog& dialog,
                                                               const DialogTemplate& tmpl);
