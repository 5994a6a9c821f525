// The framework's diagnostics: ASSERT reports a programming error in a diagnostic build and is
// nothing in a release build.
#pragma once

#include <cassert>

#define ASSERT(f) assert(f)
