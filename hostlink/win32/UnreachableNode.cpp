#include "hostlink/UnreachableNode.h"

// Windows lets every user open a vendor-defined HID device: a refusal there is another program
// holding it, which the walk passes over without a word.
bool TellOfUnreachableNode(const char* /*path*/, DWORD /*error*/) {
    return false;
}
