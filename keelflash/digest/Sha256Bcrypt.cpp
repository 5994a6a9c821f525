// SHA-256 on Windows: the system's own CNG (bcrypt.dll); no nettle is built for MinGW.
#include "digest/Sha256.h"

#include <windows.h>

#include <bcrypt.h>

namespace keelflash {

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;

    void Begin() { BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    BCryptOpenAlgorithmProvider(&m_state->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0);
    m_state->Begin();
}

Sha256::~Sha256() {
    if (m_state->hash != nullptr) {
        BCryptDestroyHash(m_state->hash);
    }
    if (m_state->algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(m_state->algorithm, 0);
    }
}

void Sha256::Update(const void* bytes, size_t size) {
    // BCryptHashData takes 32-bit counts and a non-const pointer it only reads.
    auto* at = static_cast<PUCHAR>(const_cast<void*>(bytes));
    while (size > 0) {
        const ULONG part = size > 0x40000000 ? 0x40000000u : static_cast<ULONG>(size);
        BCryptHashData(m_state->hash, at, part, 0);
        at += part;
        size -= part;
    }
}

Sha256::Digest Sha256::Finish() {
    Digest digest{};
    BCryptFinishHash(m_state->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
    BCryptDestroyHash(m_state->hash);
    m_state->hash = nullptr;
    m_state->Begin(); // starts afresh, as the nettle form does
    return digest;
}

} // namespace keelflash
