// The wide-character entry point: Windows hands over the command line in UTF-16, whatever the
// system's code page, and the program works in UTF-8 from here on (the file layers widen paths
// again). Output is UTF-8 too, so that the console shows the Chinese outcome texts.
#include "cli/os/Entry.h"
#include "text/Wide.h"

#include <string>
#include <vector>
#include <windows.h>

int wmain(int argc, wchar_t** argv) {
    SetConsoleOutputCP(CP_UTF8);
    std::vector<std::string> arguments;
    arguments.reserve(static_cast<size_t>(argc));
    for (int i = 0; i < argc; ++i) {
        arguments.push_back(text::Utf8OfWide(argv[i]));
    }
    std::vector<char*> pointers;
    for (std::string& argument : arguments) {
        pointers.push_back(argument.data());
    }
    pointers.push_back(nullptr);
    return cli::KeelflashCliMain(argc, pointers.data());
}
