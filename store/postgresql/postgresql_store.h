// The store on a PostgreSQL server: its schema, its migrations and every statement it runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store/store.h"

namespace vantrel {

/// The schema version this build writes (the schema_version table).
inline constexpr int POSTGRESQL_STORE_VERSION = 6;

/// See OpenStore. The schema is never made or changed here: InitPostgresqlStore does that, run by
/// whoever administers the database. A URI that carries a password is refused.
std::unique_ptr<Store> OpenPostgresqlStore(const std::string& uri, std::string* problem);

/// Creates or upgrades the schema, under a lock: safe from two hosts at once, a no-op when the
/// schema is already this build's. `*done` says what it did.
bool InitPostgresqlStore(const std::string& uri, std::string* done, std::string* problem);

/// See AddSharedSite and SharedSites in store/store.h.
bool AddPostgresqlSite(const std::string& uri, const std::string& name, std::string* done,
                       std::string* problem);
std::vector<SiteEntry> PostgresqlSites(const std::string& uri, std::string* problem);

}  // namespace vantrel
