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

const std::string kConfigfs = "/sys/kernel/config/usb_gadget";

[[noreturn]] void Fail(const std::string& operation, const std::string& path) {
    throw std::runtime_error(operation + " " + path + ": " + std::strerror(errno));
}

void MakeDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        Fail("mkdir", path);
}

void WriteText(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        Fail("open", path);
    const ssize_t written = ::write(fd, text.data(), text.size());
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (written != static_cast<ssize_t>(text.size()))
        Fail("write '" + text + "' to", path);
}

std::string ReadText(const std::string& path) {
    char buffer[256] = {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    const ssize_t got = ::read(fd, buffer, sizeof buffer - 1);
    ::close(fd);
    std::string text(buffer, got > 0 ? static_cast<std::size_t>(got) : 0);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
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
    if (DIR* gadgets = ::opendir(kConfigfs.c_str())) {
        while (dirent* entry = ::readdir(gadgets))
            if (entry->d_name[0] != '.')
                used.insert(ReadText(kConfigfs + "/" + entry->d_name + "/UDC"));
        ::closedir(gadgets);
    }
    std::set<std::string> all;
    if (DIR* udcs = ::opendir("/sys/class/udc")) {
        while (dirent* entry = ::readdir(udcs))
            if (entry->d_name[0] != '.')
                all.insert(entry->d_name);
        ::closedir(udcs);
    }
    for (const std::string& udc : all)
        if (!used.count(udc))
            return udc;
    return {};
}

} // namespace

ConfigfsGadget::ConfigfsGadget(std::string name, const GadgetIdentity& identity,
                               std::string mountPoint)
    : root_(kConfigfs + "/" + name), mountPoint_(std::move(mountPoint)) {
    if (::access(kConfigfs.c_str(), F_OK) != 0)
        Fail("find (configfs with libcomposite)", kConfigfs);
    MakeDir(root_);
    WriteText(root_ + "/idVendor", Hex(identity.vendor));
    WriteText(root_ + "/idProduct", Hex(identity.product));
    WriteText(root_ + "/bcdDevice", "0x0100");
    WriteText(root_ + "/bcdUSB", "0x0200");
    MakeDir(root_ + "/strings/0x409");
    WriteText(root_ + "/strings/0x409/manufacturer", identity.manufacturer);
    WriteText(root_ + "/strings/0x409/product", identity.productName);
    if (!identity.serial.empty())
        WriteText(root_ + "/strings/0x409/serialnumber", identity.serial);
    MakeDir(root_ + "/configs/c.1");
    MakeDir(root_ + "/configs/c.1/strings/0x409");
    WriteText(root_ + "/configs/c.1/strings/0x409/configuration", "upgrade");
    WriteText(root_ + "/configs/c.1/MaxPower", "100");
    MakeDir(root_ + "/functions/ffs." + name);
    const std::string link = root_ + "/configs/c.1/ffs." + name;
    if (::symlink((root_ + "/functions/ffs." + name).c_str(), link.c_str()) != 0 && errno != EEXIST)
        Fail("symlink", link);
    MakeDir(mountPoint_);
    if (::mount(name.c_str(), mountPoint_.c_str(), "functionfs", 0, nullptr) != 0)
        Fail("mount functionfs on", mountPoint_);
    mounted_ = true;
}

ConfigfsGadget::~ConfigfsGadget() {
    if (Bound()) {
        try {
            Unbind();
        } catch (const std::exception&) {
        }
    }
    if (mounted_)
        ::umount2(mountPoint_.c_str(), MNT_DETACH);
    ::rmdir(mountPoint_.c_str());
    const std::string name = root_.substr(root_.rfind('/') + 1);
    ::unlink((root_ + "/configs/c.1/ffs." + name).c_str());
    ::rmdir((root_ + "/configs/c.1/strings/0x409").c_str());
    ::rmdir((root_ + "/configs/c.1").c_str());
    ::rmdir((root_ + "/functions/ffs." + name).c_str());
    ::rmdir((root_ + "/strings/0x409").c_str());
    ::rmdir(root_.c_str());
}

void ConfigfsGadget::Bind(const std::string& udc) {
    std::string chosen = udc.empty() ? lastUdc_ : udc;
    if (chosen.empty())
        chosen = FreeUdc();
    if (chosen.empty()) {
        errno = EBUSY;
        Fail("find a free controller in", "/sys/class/udc");
    }
    WriteText(root_ + "/UDC", chosen);
    boundUdc_ = chosen;
    lastUdc_ = chosen;
}

void ConfigfsGadget::Unbind() {
    WriteText(root_ + "/UDC", "\n");
    boundUdc_.clear();
}

} // namespace gadget
