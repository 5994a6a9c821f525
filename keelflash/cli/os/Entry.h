// What the command line takes from its platform, one form per platform (EntryPosix.cpp,
// EntryWin32.cpp): the entry point, which runs the program proper with its arguments in UTF-8.
#pragma once

namespace cli {

int KeelflashCliMain(int argc, char** argv);

} // namespace cli
