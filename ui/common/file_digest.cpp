// SHA-256 of bytes and of firmware files, by the platform's cryptographic library.
#include "ui/common/file_digest.h"

#include "platform/sha256.h"
#include "upload/firmware_file.h"

namespace vantrel {

std::string Sha256Hex(std::string_view bytes) {
    Sha256 digest;
    digest.Add(bytes.data(), bytes.size());
    return digest.HexDigest();
}

std::string FileSha256Hex(const std::string& path, std::int64_t* size) {
    // Taken as an upload takes it: a FIFO or a device such as /dev/zero is refused at once, and
    // a file is read up to the size it had when it was opened.
    FirmwareFile file;
    SentFirmware digest;
    if (file.Open(path)) {
        file.KeepDigest();
        digest = file.Digest();
    }
    *size = digest.size;
    return digest.sha256;
}

}  // namespace vantrel
