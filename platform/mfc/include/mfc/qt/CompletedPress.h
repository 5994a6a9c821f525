// A push button's keyboard press counts once its key is released, as its mouse press counts only
// once the button is released over it. Qt clicks a button on the press of Return or Enter (the
// focused auto-default button itself, or the dialog its default button); a key press whose
// release never comes (an event another program sent, a key held down while the server repeats
// it, a window that went away between the two) would then act on its own, and again whenever it
// reached the window anew.
#pragma once

class QDialog;
class QPushButton;

// Makes Return and Enter on `button` click it on their release, after a press on the button
// itself (repeats of a held key do nothing more). Lives as long as the button.
void ClickOnCompletedPress(QPushButton& button);

// The same for a Return or Enter that reaches `dialog` itself (no push button has the focus):
// on its release, after a press, the dialog's default button is clicked, as Qt would have done
// on the press. Lives as long as the dialog.
void ClickDefaultOnCompletedPress(QDialog& dialog);
