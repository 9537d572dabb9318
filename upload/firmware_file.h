// The firmware file of an upload: opened without blocking, read block by block, watched for change.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/sha256.h"

namespace vantrel {

/// What an upload sent, as a job's record names it: the SHA-256 (64 hex digits) and size of the
/// file it held open; empty and -1 when no file was taken.
struct SentFirmware {
    std::string sha256;
    std::int64_t size = -1;
};

/// One firmware file held open for the length of an upload. Only a regular file is taken: a
/// folder, a FIFO or a device (/dev/zero) is refused at once instead of hanging the worker or
/// filling memory. Reads go by offset, so several transfers at different blocks share one open
/// file and none of them holds it in memory.
class FirmwareFile {
  public:
    FirmwareFile() = default;
    ~FirmwareFile();
    FirmwareFile(const FirmwareFile&) = delete;
    FirmwareFile& operator=(const FirmwareFile&) = delete;

    /// Opens `path` for reading; false when it can't be opened or isn't a regular file.
    bool Open(const std::string& path);

    /// Digests what ReadAt reads, in the file's order, whichever transfer reads a part first;
    /// call before the first read.
    void KeepDigest();
    /// The SHA-256 of the file the reads came from and its size: what ReadAt read of it, and the
    /// rest, if a transfer ended early, read from the open file up to its size. Empty when no
    /// digest was kept or the file isn't open.
    SentFirmware Digest();

    /// Fixes the size and times to be sent: the first call reads them from the path, which must
    /// still name the opened file; every later call checks that nothing changed since. False on
    /// a failed check.
    bool Settle();

    /// The size fixed by Settle.
    std::uint64_t Size() const { return static_cast<std::uint64_t>(m_settled.st_size); }

    /// Up to `length` bytes from `offset`, fewer only at the end of the file; -1 on a failed read.
    int ReadAt(std::uint64_t offset, std::uint8_t* buffer, int length);

    /// The last block may go only when the path still names the settled file with its size, its
    /// times unchanged and all of it sent: a file that was replaced, shrank, grew or was
    /// rewritten in place with the same size would arrive cut or mixed, and the server would
    /// store it as complete.
    bool Unchanged(std::uint64_t sent) const;

  private:
    int ReadRaw(std::uint64_t offset, std::uint8_t* buffer, int length);

    std::string m_path;
    int m_descriptor = -1;
    struct stat m_opened {};
    struct stat m_settled {};
    bool m_isSettled = false;
    std::unique_ptr<Sha256> m_digest;
    std::uint64_t m_digested = 0;  // the digest holds the file's bytes before this offset
    bool m_digestBroken = false;   // a read left a gap
};

}  // namespace vantrel
