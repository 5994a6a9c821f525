#include "hostlink/UnreachableNode.h"

#include "hostlink/HostlinkStreams.h"
#include "setupapi/HidrawNodes.h"

#include <cstdio>
#include <set>
#include <string>

#ifndef HOSTLINK_UDEV_RULE
#error "HOSTLINK_UDEV_RULE must name the installed udev rule for the hidraw nodes"
#endif

namespace {
constexpr unsigned FAMILY_VENDOR = 0xB464;
}

bool TellOfUnreachableNode(const char* path, DWORD error) {
    // Other refusals (a node another program holds, one gone meanwhile) are not the rule's to
    // mend, and the walk leaves them out as before.
    unsigned vendor = 0;
    if (error != ERROR_ACCESS_DENIED || !HidrawNodeVendor(path, vendor) ||
        vendor != FAMILY_VENDOR) {
        return false;
    }
    // Module functions run under the interpreter lock and the monitor on one thread.
    static std::set<std::string>* told = new std::set<std::string>; // used until the very end
    if (told->insert(path).second) {
        FILE* errors = HostlinkErrors();
        std::fprintf(errors,
                     "hostlink: %s (a device of vendor 0xB464) cannot be opened: permission "
                     "denied (error 5); install the udev rule %s and re-plug the device\n",
                     path, HOSTLINK_UDEV_RULE);
        std::fflush(errors);
    }
    return true;
}
