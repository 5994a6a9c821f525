// A USB gadget made through configfs with one FunctionFS function: the configfs folders, the
// functionfs mount, and binding to (plugging into) an emulated controller. Removed again, in
// reverse order, by the destructor.
#pragma once

#include <cstdint>
#include <string>

namespace gadget {

struct GadgetIdentity {
    std::uint16_t vendor = 0xB464;
    std::uint16_t product = 0x0001;
    std::string serial;
    std::string manufacturer = "Keelflash test bed";
    std::string productName = "Velmo905 Pro (USB gadget)";
};

class ConfigfsGadget {
public:
    // Creates the gadget NAME and mounts its function's file system at `mountPoint`.
    // Throws std::runtime_error with the operation, path and errno text.
    ConfigfsGadget(std::string name, const GadgetIdentity& identity, std::string mountPoint);
    ~ConfigfsGadget();
    ConfigfsGadget(const ConfigfsGadget&) = delete;
    ConfigfsGadget& operator=(const ConfigfsGadget&) = delete;

    const std::string& MountPoint() const { return m_mountPoint; }

    // Plugs the gadget into controller `udc` ("" picks the first one that is free).
    void Bind(const std::string& udc);
    // Unplugs it; the host sees the device go away.
    void Unbind();
    bool Bound() const { return !m_boundUdc.empty(); }

private:
    std::string m_root;
    std::string m_mountPoint;
    std::string m_boundUdc;
    std::string m_lastUdc;
    bool m_mounted = false;
};

} // namespace gadget
