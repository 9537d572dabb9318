// Reading a small text file a user named, without blocking on what isn't a file.
#include "ui/common/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vantrel {
namespace {

// Each platform lacks one of these: Windows has no non-blocking open (nor FIFOs to need it),
// POSIX no text mode to switch off.
#ifndef O_NONBLOCK
constexpr int O_NONBLOCK = 0;
#endif
#ifndef O_BINARY
constexpr int O_BINARY = 0;
#endif

}  // namespace

std::string ReadCheckedTextFile(const std::string& path, std::size_t maxBytes, std::string* text) {
    text->clear();
    // Not blocking: opening a FIFO for reading would wait for a writer that may never come.
    const int fd = open(path.c_str(), O_RDONLY | O_BINARY | O_NONBLOCK);
    if (fd < 0) return std::strerror(errno);
    std::string why;
    struct stat status {};
    // The descriptor's own type: the path may have changed since the name was looked up.
    if (fstat(fd, &status) != 0) {
        why = std::strerror(errno);
    } else if (!S_ISREG(status.st_mode)) {
        why = "not a regular file";
    } else {
        char chunk[65536];
        for (;;) {
            const auto got = read(fd, chunk, sizeof(chunk));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                why = std::strerror(errno);
                break;
            }
            if (got == 0) break;
            text->append(chunk, static_cast<std::size_t>(got));
            if (text->size() > maxBytes) {
                why = "larger than " + std::to_string(maxBytes / (1024 * 1024)) + " MiB";
                break;
            }
        }
    }
    close(fd);
    if (!why.empty()) text->clear();
    return why;
}

}  // namespace vantrel
