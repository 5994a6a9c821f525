// SHA-256 from the platform's own well-kept library (nettle on Linux), behind one small class so
// that nothing else names that library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace keelflash {

class Sha256 {
public:
    static constexpr size_t DIGEST_SIZE = 32;
    using Digest = std::array<uint8_t, DIGEST_SIZE>;

    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Update(const void* bytes, size_t size);
    // The digest of everything given since construction (or the last Finish); starts afresh.
    Digest Finish();

    // 64 lower-case hexadecimal digits, as sha256sum prints them.
    static std::string Hex(const Digest& digest);

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace keelflash
