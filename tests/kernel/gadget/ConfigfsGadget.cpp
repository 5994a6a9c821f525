/*
 * Sets up a USB gadget with one FunctionFS function by creating directories and writing attribute
 * files in configfs, and mounts that function's file system. The constructor builds the tree and
 * mounts, Bind attaches the gadget to a controller, Unbind detaches it, and the destructor takes
 * everything down in reverse. Failed steps are thrown with the path and the errno text, except in
 * the destructor, which carries on.
 */
#include "ConfigfsGadget.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <stdexcept>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace gadget {
namespace {

const std::string CONFIGFS = "/sys/kernel/config/usb_gadget";

// Takes the reason from errno, so nothing that may change errno should come between the failed
// call and this one.
[[noreturn]] void Fail(const std::string& operation, const std::string& path) {
    throw std::runtime_error(operation + " " + path + ": " + std::strerror(errno));
}

void MakeDir(const std::string& path) {
    // A directory that already exists is accepted, so a tree left from an earlier run is used
    // again.
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) {
        Fail("mkdir", path);
    }
}

void WriteText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        Fail("open", path);
    }
    const ssize_t written = ::write(fd, text.data(), text.size());
    // close may overwrite errno, and Fail needs the value that write left.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (written != static_cast<ssize_t>(text.size())) {
        Fail("write '" + text + "' to", path);
    }
}

// Gives an empty string when the file cannot be opened or read, and at most 255 characters
// otherwise. The trailing newline is cut so that names can be compared.
std::string ReadText(const std::string& path) {
    char buffer[256] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

std::string Hex(unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%04x", value);
    return text;
}

// Controllers that no gadget is bound to.
std::string FreeUdc() {
    std::set<std::string> used;
    if (DIR* gadgets = ::opendir(CONFIGFS.c_str())) {
        while (dirent* entry = ::readdir(gadgets)) {
            if (entry->d_name[0] != '.') {
                // An unbound gadget adds an empty string, which matches no controller name.
                used.insert(ReadText(CONFIGFS + "/" + entry->d_name + "/UDC"));
            }
        }
        ::closedir(gadgets);
    }
    std::set<std::string> all;
    if (DIR* udcs = ::opendir("/sys/class/udc")) {
        while (dirent* entry = ::readdir(udcs)) {
            if (entry->d_name[0] != '.') {
                all.insert(entry->d_name);
            }
        }
        ::closedir(udcs);
    }
    // The set is sorted, so the first free name in that order is chosen, whatever order the
    // directory lists them in.
    for (const std::string& udc : all) {
        if (!used.count(udc)) {
            return udc;
        }
    }
    return {};
}

} // namespace

ConfigfsGadget::ConfigfsGadget(std::string name, const GadgetIdentity& identity,
                               std::string mountPoint)
    : m_root(CONFIGFS + "/" + name), m_mountPoint(std::move(mountPoint)) {
    if (::access(CONFIGFS.c_str(), F_OK) != 0) {
        Fail("find (configfs with libcomposite)", CONFIGFS);
    }
    MakeDir(m_root);
    // The kernel creates these attribute files along with the directory, which is why WriteText
    // opens them without creating them.
    WriteText(m_root + "/idVendor", Hex(identity.vendor));
    WriteText(m_root + "/idProduct", Hex(identity.product));
    WriteText(m_root + "/bcdDevice", "0x0100");
    WriteText(m_root + "/bcdUSB", "0x0200");
    MakeDir(m_root + "/strings/0x409");
    WriteText(m_root + "/strings/0x409/manufacturer", identity.manufacturer);
    WriteText(m_root + "/strings/0x409/product", identity.productName);
    if (!identity.serial.empty()) {
        WriteText(m_root + "/strings/0x409/serialnumber", identity.serial);
    }
    MakeDir(m_root + "/configs/c.1");
    MakeDir(m_root + "/configs/c.1/strings/0x409");
    WriteText(m_root + "/configs/c.1/strings/0x409/configuration", "upgrade");
    WriteText(m_root + "/configs/c.1/MaxPower", "100");
    // The part after "ffs." names the FunctionFS instance, and the mount below has to give the
    // same name as its source.
    MakeDir(m_root + "/functions/ffs." + name);
    const std::string link = m_root + "/configs/c.1/ffs." + name;
    // The link is what puts the function into the configuration, so both directories must exist
    // first.
    if (::symlink((m_root + "/functions/ffs." + name).c_str(), link.c_str()) != 0 &&
        errno != EEXIST) {
        Fail("symlink", link);
    }
    MakeDir(m_mountPoint);
    if (::mount(name.c_str(), m_mountPoint.c_str(), "functionfs", 0, nullptr) != 0) {
        Fail("mount functionfs on", m_mountPoint);
    }
    m_mounted = true;
}

ConfigfsGadget::~ConfigfsGadget() {
    if (Bound()) {
        // WriteText may throw, and an exception that left a destructor would end the program.
        try {
            Unbind();
        } catch (const std::exception&) {
        }
    }
    if (m_mounted) {
        ::umount2(m_mountPoint.c_str(), MNT_DETACH);
    }
    ::rmdir(m_mountPoint.c_str());
    // The name is not stored, so it is taken from the end of m_root. The removals that follow go
    // from the inside out: the link before the configuration and function it joins, and the
    // gadget's own directory last, since configfs refuses to remove a directory still in use.
    const std::string name = m_root.substr(m_root.rfind('/') + 1);
    ::unlink((m_root + "/configs/c.1/ffs." + name).c_str());
    ::rmdir((m_root + "/configs/c.1/strings/0x409").c_str());
    ::rmdir((m_root + "/configs/c.1").c_str());
    ::rmdir((m_root + "/functions/ffs." + name).c_str());
    ::rmdir((m_root + "/strings/0x409").c_str());
    ::rmdir(m_root.c_str());
}

void ConfigfsGadget::Bind(const std::string& udc) {
    // An empty argument means the controller used last, or a free one when there was none.
    std::string chosen = udc.empty() ? m_lastUdc : udc;
    if (chosen.empty()) {
        chosen = FreeUdc();
    }
    if (chosen.empty()) {
        // No system call failed here, so errno is set by hand to give Fail a reason to print.
        errno = EBUSY;
        Fail("find a free controller in", "/sys/class/udc");
    }
    WriteText(m_root + "/UDC", chosen);
    // Reached only when the write succeeded, so a failed bind leaves both names as they were.
    m_boundUdc = chosen;
    m_lastUdc = chosen;
}

void ConfigfsGadget::Unbind() {
    // A line with no name on it detaches the gadget. m_lastUdc is kept, so that Bind with an empty
    // name returns to the same controller.
    WriteText(m_root + "/UDC", "\n");
    m_boundUdc.clear();
}

} // namespace gadget
