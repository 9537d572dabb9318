// SHA-256 over OpenSSL's EVP interface.
#include "platform/sha256.h"

#include <openssl/evp.h>

#include <cstring>

namespace vantrel {

// Streams data through an OpenSSL digest context held in State. A failure anywhere sets one flag,
// which turns later Add calls into no-ops and makes Final return false.
struct Sha256::State {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    bool failed = context == nullptr || EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1;
    ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : m_state(std::make_unique<State>()) {}

Sha256::~Sha256() = default;

void Sha256::Add(const void* data, std::size_t size) {
    if (m_state->failed || size == 0) return;
    m_state->failed = EVP_DigestUpdate(m_state->context, data, size) != 1;
}

bool Sha256::Final(unsigned char (&digest)[BYTES]) {
    unsigned char full[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (m_state->failed || EVP_DigestFinal_ex(m_state->context, full, &length) != 1 ||
        length != BYTES) {
        return false;
    }
    // The context is spent once finalised, so the flag makes a second Final fail and a late Add do
    // nothing.
    m_state->failed = true;
    std::memcpy(digest, full, BYTES);
    return true;
}

}  // namespace vantrel
