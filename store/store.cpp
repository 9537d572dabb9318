// The store's front door: the driver for the place named, the default place, who records.
#include "store/store.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#ifdef _WIN32
#include <cstdlib>
#else
#include <pwd.h>
#include <unistd.h>
#endif

#include "store/scan_scope.h"

#ifdef VANTREL_HAVE_SQLITE
#include "store/sqlite/sqlite_store.h"
#endif
#ifdef VANTREL_HAVE_POSTGRESQL
#include "store/postgresql/postgresql_store.h"
#endif

namespace vantrel {
namespace {

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

std::string JoinedSorted(std::span<const std::string> texts) {
    std::vector<std::string> sorted(texts.begin(), texts.end());
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string joined;
    for (const std::string& text : sorted) joined += (joined.empty() ? "" : " ") + text;
    return joined;
}

std::string ScanScope(std::span<const std::string> interfaces,
                      std::span<const std::string> targets) {
    return JoinedSorted(interfaces) + " | " + JoinedSorted(targets);
}

std::unique_ptr<Store> OpenStore(std::string_view where, std::string* problem) {
    problem->clear();
    if (where.empty()) {
        *problem = "no place for the store (no home folder known; give --store FILE)";
        return nullptr;
    }
    if (where.starts_with("postgresql://") || where.starts_with("postgres://")) {
#ifdef VANTREL_HAVE_POSTGRESQL
        return OpenPostgresqlStore(std::string(where), problem);
#else
        *problem = "a shared store on a server is not available in this build";
        return nullptr;
#endif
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
