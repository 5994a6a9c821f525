// The program's resource section, as the framework finds it: dialog templates, the string table
// and icons are looked up by their numbers. The program that links this layer defines them.
#pragma once

#include "mfc/qt/DialogTemplate.h"

#include <QIcon>
#include <QString>

// Null for an unknown number.
const DialogTemplate* FindDialogTemplate(unsigned id);

// The string table; a null QString for an unknown number.
QString LoadResourceString(unsigned id);

// An icon resource with every size it was drawn in; a null icon for an unknown number.
QIcon LoadResourceIcon(unsigned id);
