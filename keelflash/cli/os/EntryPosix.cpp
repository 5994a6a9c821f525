#include "Entry.h"

// Arguments are bytes, as the file system takes them.
int main(int argc, char** argv) {
    return KeelflashCliMain(argc, argv);
}
