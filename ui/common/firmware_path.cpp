// The firmware file's path as the Upload dialog takes it.
#include "ui/common/firmware_path.h"

#include <sys/stat.h>

namespace vantrel {
namespace {
constexpr const char* WHITE_SPACE = " \t\n\v\f\r";
}

std::string TrimmedFirmwarePath(const std::string& path) {
    std::string s = path;
    s.erase(s.find_last_not_of(WHITE_SPACE) + 1);
    s.erase(0, s.find_first_not_of(WHITE_SPACE));
    return s;
}

bool FirmwarePathExists(const std::string& path) {
    struct stat status {};
    return !path.empty() && stat(path.c_str(), &status) == 0;
}

}  // namespace vantrel
