// The store's front door: the driver for the place named, the default place, who records.
#include "store/store.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <filesystem>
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
    if (IsSharedStorePlace(where)) {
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

namespace {

constexpr const char* NO_QUEUE = "a job queue needs a shared store (--store postgresql://...)";

template <typename T>
T NoQueue(std::string* problem, T nothing = T{}) {
    *problem = NO_QUEUE;
    return nothing;
}

}  // namespace

std::int64_t Store::QueueJob(const QueuedJob&, std::string_view, std::string* problem) {
    return NoQueue<std::int64_t>(problem);
}
std::vector<QueuedJob> Store::QueuedJobs(std::string_view, int, std::string* problem) {
    return NoQueue<std::vector<QueuedJob>>(problem);
}
std::optional<QueuedJob> Store::TakeJob(std::string_view, std::string_view, int,
                                        std::string* problem) {
    return NoQueue<std::optional<QueuedJob>>(problem);
}
bool Store::RenewLease(std::int64_t, int, std::string* problem) { return NoQueue(problem, false); }
bool Store::FinishJob(std::int64_t, const std::string&, const std::string&,
                      std::string* problem) {
    return NoQueue(problem, false);
}
std::string Store::Firmware(const std::string&, std::string* problem) {
    return NoQueue<std::string>(problem);
}
bool Store::WaitForJob(std::string_view, int, std::string* problem) {
    return NoQueue(problem, false);
}
bool Store::Heartbeat(std::string_view, std::string_view, std::string* problem) {
    return NoQueue(problem, false);
}

bool IsSharedStorePlace(std::string_view where) {
    return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

std::string SiteNameProblem(std::string_view name) {
    if (name.empty() || name.size() > 40) return "a site's name has 1 to 40 characters";
    if (name.front() < 'a' || name.front() > 'z') return "a site's name starts with a letter a-z";
    for (const char c : name) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) {
            return "a site's name holds only a-z, 0-9 and _";
        }
    }
    return {};
}

namespace {

/// The shared store's administration needs a server and this build's driver for it.
bool SharedOnly(std::string_view where, std::string* problem) {
    if (!IsSharedStorePlace(where)) {
        *problem = "sites live in a shared store: give --store postgresql://...";
        return false;
    }
#ifdef VANTREL_HAVE_POSTGRESQL
    return true;
#else
    *problem = "a shared store on a server is not available in this build";
    return false;
#endif
}

}  // namespace

bool InitSharedStore(std::string_view where, std::string* done, std::string* problem) {
    if (!SharedOnly(where, problem)) return false;
#ifdef VANTREL_HAVE_POSTGRESQL
    return InitPostgresqlStore(std::string(where), done, problem);
#else
    (void)done;
    return false;
#endif
}

bool AddSharedSite(std::string_view where, const std::string& name, std::string* done,
                   std::string* problem) {
    if (!SharedOnly(where, problem)) return false;
    if (*problem = SiteNameProblem(name); !problem->empty()) return false;
#ifdef VANTREL_HAVE_POSTGRESQL
    return AddPostgresqlSite(std::string(where), name, done, problem);
#else
    (void)done;
    return false;
#endif
}

std::vector<SiteEntry> SharedSites(std::string_view where, std::string* problem) {
    if (!SharedOnly(where, problem)) return {};
#ifdef VANTREL_HAVE_POSTGRESQL
    return PostgresqlSites(std::string(where), problem);
#else
    return {};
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
    // Zeroed and offered one byte short, so a name cut at 255 bytes still ends in a zero.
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
