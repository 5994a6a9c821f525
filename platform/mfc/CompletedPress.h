// A push button's keyboard press counts once its key is released, as its mouse press counts only
// once the button is released over it. Qt clicks an auto-default button on the press of Return
// or Enter; a key press whose release never comes (an event another program sent, a window that
// went away between the two) would then act on its own, and again whenever it reached the
// button anew.
#pragma once

class QPushButton;

// Makes Return and Enter on `button` click it on their release, after a press on the button
// itself (repeats of a held key do nothing more). Lives as long as the button.
void ClickOnCompletedPress(QPushButton& button);
