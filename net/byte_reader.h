// Reading fields from received bytes with one sticky error: read every field, check once.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace vantrel {

/// Reads big-endian numbers, addresses and byte runs from a buffer. A read that would pass the
/// end reads zeros and marks the reader failed for good, so a parser reads all its fields and
/// asks Failed() once instead of checking the length before every field.
class ByteReader {
  public:
    ByteReader(const std::uint8_t* data, int length)
        : m_data(data), m_length(length < 0 ? 0 : length) {}

    std::uint8_t U8() {
        std::uint8_t v = 0;
        Copy(&v, 1);
        return v;
    }
    std::uint16_t U16() {
        std::uint8_t b[2] = {};
        Copy(b, 2);
        return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
    }
    std::uint32_t U32() {
        const std::uint32_t high = U16();
        return (high << 16) | U16();
    }
    /// An IPv4 address as it travels: the network-order bytes as they lie.
    std::uint32_t AddressNet() {
        std::uint32_t v = 0;
        Copy(&v, 4);
        return v;
    }
    /// Copies `size` bytes out; on a short buffer the output is zeros.
    void Copy(void* out, int size) {
        if (!Take(size)) {
            std::memset(out, 0, static_cast<std::size_t>(size));
            return;
        }
        std::memcpy(out, m_data + m_position - size, static_cast<std::size_t>(size));
    }
    void Skip(int size) { Take(size); }
    /// A zero-terminated string; the reader fails when the buffer ends before the zero.
    std::string CString() {
        const int available = Remaining();
        const void* zero =
            m_failed ? nullptr
                     : std::memchr(m_data + m_position, 0, static_cast<std::size_t>(available));
        if (zero == nullptr) {
            m_failed = true;
            return {};
        }
        const int size =
            static_cast<int>(static_cast<const std::uint8_t*>(zero) - m_data) - m_position;
        std::string text(reinterpret_cast<const char*>(m_data) + m_position,
                         static_cast<std::size_t>(size));
        Take(size + 1);
        return text;
    }

    int Position() const { return m_position; }
    int Remaining() const { return m_length - m_position; }
    bool Failed() const { return m_failed; }

  private:
    bool Take(int size) {
        if (m_failed || size < 0 || size > m_length - m_position) {
            m_failed = true;
            return false;
        }
        m_position += size;
        return true;
    }

    const std::uint8_t* m_data;
    int m_length;
    int m_position = 0;
    bool m_failed = false;
};

}  // namespace vantrel
