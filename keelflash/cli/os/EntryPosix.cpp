#include "Entry.h"

#include <cstdlib>

// Arguments are bytes, as the file system takes them.
int main(int argc, char** argv) {
    return KeelflashCliMain(argc, argv);
}

void SetEnvironmentValue(const char* name, const char* value) {
    setenv(name, value, 1);
}
