// SHA-256 over CNG, the Windows API's cryptographic primitives.
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "platform/sha256.h"

namespace vantrel {

namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

struct Sha256::State {
    // The hash object lives in memory CNG allocates itself (a null buffer of length 0).
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    bool failed = false;

    State() {
        failed = !Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM,
                                                        nullptr, 0)) ||
                 !Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
    }
    ~State() {
        if (hash != nullptr) BCryptDestroyHash(hash);
        if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::Add(const void* data, std::size_t size) {
    const auto* at = static_cast<const UCHAR*>(data);
    // BCryptHashData takes a ULONG length: a larger piece goes in slices.
    while (!m_state->failed && size > 0) {
        const ULONG slice = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
        m_state->failed =
            !Succeeded(BCryptHashData(m_state->hash, const_cast<UCHAR*>(at), slice, 0));
        at += slice;
        size -= slice;
    }
}

bool Sha256::Final(unsigned char (&digest)[BYTES]) {
    if (m_state->failed || !Succeeded(BCryptFinishHash(m_state->hash, digest, BYTES, 0))) {
        return false;
    }
    m_state->failed = true;
    return true;
}

}  // namespace vantrel
