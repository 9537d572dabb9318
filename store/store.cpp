// The store's front door: the driver for the place named, the default place, who records.
#include "store/store.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <filesystem>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#ifdef VANTREL_HAVE_SQLITE
#include "store/sqlite/sqlite_store.h"
#endif

namespace vantrel {
namespace {

#ifdef _WIN32
/// As UTF-8, the store's encoding: the narrow environment is in the ANSI code page, which can't
/// hold every user's name (and so every LOCALAPPDATA).
std::string Environment(const char* name) {
    const std::wstring wideName(name, name + std::strlen(name));
    const wchar_t* value = _wgetenv(wideName.c_str());
    if (value == nullptr) return {};
    const std::u8string text = std::filesystem::path(value).u8string();
    return std::string(text.begin(), text.end());
}
#else
std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}
#endif

}  // namespace

std::unique_ptr<Store> OpenStore(std::string_view where, std::string* problem) {
    problem->clear();
    if (where.empty()) {
        *problem = "no place for the store (no home folder known; give --store FILE)";
        return nullptr;
    }
    if (where.starts_with("postgresql://") || where.starts_with("postgres://")) {
        *problem = "a shared store on a server is not available in this build";
        return nullptr;
    }
#ifdef VANTREL_HAVE_SQLITE
    return OpenSqliteStore(std::string(where), problem);
#else
    *problem = "the store is not available in this build";
    return nullptr;
#endif
}

bool StoreAvailable() {
#ifdef VANTREL_HAVE_SQLITE
    return true;
#else
    return false;
#endif
}

std::string DefaultStorePath() {
    const std::string chosen = Environment("VANTREL_STORE");
    if (!chosen.empty()) return chosen;
#ifdef _WIN32
    const std::string local = Environment("LOCALAPPDATA");
    return local.empty() ? std::string() : local + "\\Vantrel\\inventory.db";
#else
    const std::string data = Environment("XDG_DATA_HOME");
    // XDG base directories: a relative value is to be ignored.
    if (!data.empty() && data.front() == '/') return data + "/vantrel/inventory.db";
    const std::string home = Environment("HOME");
    return home.empty() ? std::string() : home + "/.local/share/vantrel/inventory.db";
#endif
}

std::string CurrentUserName() {
#ifdef _WIN32
    return Environment("USERNAME");
#else
    // The account, not $USER: sudo and su keep the caller's variable.
    if (const passwd* entry = getpwuid(geteuid()); entry != nullptr && entry->pw_name != nullptr) {
        return entry->pw_name;
    }
    return Environment("USER");
#endif
}

std::string CurrentHostName() {
#ifdef _WIN32
    return Environment("COMPUTERNAME");
#else
    char name[256] = {};
    if (gethostname(name, sizeof(name) - 1) != 0) return {};
    return name;
#endif
}

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace vantrel
