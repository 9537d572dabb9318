// The store in one SQLite file: its schema, its migrations and every statement it runs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "store/store.h"

namespace vantrel {

/// The schema version this build writes (PRAGMA user_version).
inline constexpr int SQLITE_STORE_VERSION = 3;

/// PRAGMA application_id of every store ("VTL1"): a SQLite file without it that is not an older
/// store of ours by its schema is another program's, and never written.
inline constexpr int SQLITE_STORE_APPLICATION_ID = 0x56544C31;

/// See OpenStore: the file is created (0600, its missing folders 0700) when it is not there.
std::unique_ptr<Store> OpenSqliteStore(const std::string& path, std::string* problem);

}  // namespace vantrel
