// SHA-256 by the operating system's own cryptographic library: OpenSSL's libcrypto on Linux,
// CNG (bcrypt) on Windows.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

namespace vantrel {

/// A SHA-256 fed piece by piece, as the bytes go by.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void Add(const void* data, std::size_t size);
    /// 64 lowercase hex digits of everything added; empty when the library failed at any step.
    /// Nothing may be added after it.
    std::string HexDigest() {
        unsigned char digest[BYTES];
        if (!Final(digest)) return "";
        static constexpr char HEX[] = "0123456789abcdef";
        std::string text;
        for (const unsigned char byte : digest) {
            text += HEX[byte >> 4];
            text += HEX[byte & 0xF];
        }
        return text;
    }

  private:
    static constexpr std::size_t BYTES = 32;
    /// The library's end of the digest; false when it failed, now or at an earlier step.
    bool Final(unsigned char (&digest)[BYTES]);

    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace vantrel
