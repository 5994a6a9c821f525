// The program's resources: what its Windows resource script holds, in the form the Qt build
// uses. Dialog templates, the string table and the icon are looked up by their numbers.
#pragma once

#include "DialogTemplate.h"

#include <QIcon>
#include <QString>

// Null for an unknown number.
const DialogTemplate* FindDialogTemplate(unsigned id);

// The string table; a null QString for an unknown number.
QString LoadResourceString(unsigned id);

// An icon resource with every size it was drawn in; a null icon for an unknown number.
QIcon LoadResourceIcon(unsigned id);
