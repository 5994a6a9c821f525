#include "digest/Sha256.h"

#include <nettle/sha2.h>

namespace keelflash {

struct Sha256::State {
    sha256_ctx context;
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {
    sha256_init(&m_state->context);
}

Sha256::~Sha256() = default;

void Sha256::Update(const void* bytes, size_t size) {
    sha256_update(&m_state->context, size, static_cast<const uint8_t*>(bytes));
}

Sha256::Digest Sha256::Finish() {
    Digest digest{};
    sha256_digest(&m_state->context, digest.size(), digest.data()); // also starts afresh
    return digest;
}

} // namespace keelflash
