// The firmware file of an upload: opened without blocking, read block by block, watched for change.
#include "upload/firmware_file.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>

#include "platform/sha256.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace vantrel {
namespace {

#ifdef _WIN32
// Windows has no FIFOs in the file system and opening a file never blocks; the status check on
// the open descriptor still refuses folders and devices such as NUL or CON.
constexpr int OPEN_FLAGS = O_RDONLY | O_BINARY;
#else
// Opening a FIFO for reading blocks until a writer comes; with O_NONBLOCK it returns at once and
// fstat tells what it is.
constexpr int OPEN_FLAGS = O_RDONLY | O_NONBLOCK | O_CLOEXEC;
#endif

bool SameFile(const struct stat& a, const struct stat& b) {
#ifdef _WIN32
    // Windows' C run-time keeps no file identity in a status (st_ino is 0, and fstat's st_dev is
    // the descriptor): the creation and modification times stand in, as a file that replaced
    // the opened one, or a write to it, changes them.
    return a.st_ctime == b.st_ctime && a.st_mtime == b.st_mtime;
#else
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
#endif
}

// A write in place that keeps the size moves the modification time, and anything that touches
// the inode moves the change time; both to the nanosecond where the platform keeps them, as two
// writes within one second are the usual case.
bool SameContentStamp(const struct stat& a, const struct stat& b) {
    if (a.st_size != b.st_size) return false;
#ifdef _WIN32
    return a.st_mtime == b.st_mtime && a.st_ctime == b.st_ctime;
#else
    return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
#endif
}

}  // namespace

FirmwareFile::~FirmwareFile() {
    if (m_descriptor >= 0) close(m_descriptor);
}

bool FirmwareFile::Open(const std::string& path) {
    m_path = path;
    m_descriptor = open(path.c_str(), OPEN_FLAGS);
    if (m_descriptor < 0) return false;
    // Asked of the open descriptor, not the path: a path swapped for a FIFO between a check
    // and the open would otherwise slip through.
    return fstat(m_descriptor, &m_opened) == 0 && S_ISREG(m_opened.st_mode);
}

bool FirmwareFile::Settle() {
    struct stat named {};
    if (stat(m_path.c_str(), &named) != 0 || !SameFile(named, m_opened)) return false;
    if (m_isSettled) return SameContentStamp(named, m_settled);
    m_settled = named;
    m_isSettled = true;
    return true;
}

void FirmwareFile::KeepDigest() {
    m_digest = std::make_unique<Sha256>();
    m_digested = 0;
    m_digestBroken = false;
}

int FirmwareFile::ReadAt(std::uint64_t offset, std::uint8_t* buffer, int length) {
    const int total = ReadRaw(offset, buffer, length);
    if (m_digest && total > 0) {
        const std::uint64_t end = offset + static_cast<std::uint64_t>(total);
        // Transfers read in order from the start, so none reads past the furthest one's end;
        // what they read again (a resend, a slower device) is in the digest already.
        if (offset > m_digested) {
            m_digestBroken = true;
        } else if (end > m_digested) {
            m_digest->Add(buffer + (m_digested - offset), end - m_digested);
            m_digested = end;
        }
    }
    return total;
}

SentFirmware FirmwareFile::Digest() {
    if (!m_digest || m_descriptor < 0 || m_digestBroken) return {};
    // What no transfer got to, from the open file: a record names the file the upload took, never
    // what its path names by now.
    const std::uint64_t size =
        static_cast<std::uint64_t>(m_isSettled ? m_settled.st_size : m_opened.st_size);
    std::uint8_t buffer[64 * 1024];
    while (m_digested < size) {
        const int got =
            ReadAt(m_digested, buffer,
                   static_cast<int>(std::min<std::uint64_t>(sizeof(buffer), size - m_digested)));
        if (got <= 0) return {};
    }
    SentFirmware sent{m_digest->HexDigest(), static_cast<std::int64_t>(m_digested)};
    m_digest.reset();
    if (sent.sha256.empty()) sent.size = -1;
    return sent;
}

int FirmwareFile::ReadRaw(std::uint64_t offset, std::uint8_t* buffer, int length) {
    int total = 0;
    while (total < length) {
#ifdef _WIN32
        // One worker reads each file: the seek and the read need no lock.
        if (_lseeki64(m_descriptor, static_cast<__int64>(offset) + total, SEEK_SET) < 0) return -1;
        const int got = _read(m_descriptor, buffer + total, static_cast<unsigned>(length - total));
#else
        const auto got =
            pread(m_descriptor, buffer + total, static_cast<std::size_t>(length - total),
                  static_cast<off_t>(offset + static_cast<std::uint64_t>(total)));
#endif
        if (got < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (got == 0) break;
        total += static_cast<int>(got);
    }
    return total;
}

bool FirmwareFile::Unchanged(std::uint64_t sent) const {
    struct stat now {};
    return m_isSettled && stat(m_path.c_str(), &now) == 0 && SameFile(now, m_opened) &&
           SameContentStamp(now, m_settled) && Size() == sent;
}

}  // namespace vantrel
