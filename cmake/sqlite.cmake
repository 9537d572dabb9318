# SQLite for the Windows build: Debian has no SQLite for MinGW, so the amalgamation that
# tools/install-deps.sh makes from Debian's sqlite3 source package is compiled here, once, as a
# static library under the same name as the system's library elsewhere (SQLite::SQLite3).
set(VANTREL_SQLITE_AMALGAMATION /opt/vantrel-peers/sqlite CACHE PATH
  "Folder holding sqlite3.c and sqlite3.h (made by tools/install-deps.sh)")
if(NOT EXISTS ${VANTREL_SQLITE_AMALGAMATION}/sqlite3.c)
  message(FATAL_ERROR "No SQLite amalgamation in ${VANTREL_SQLITE_AMALGAMATION}: "
    "run tools/install-deps.sh (it builds one from Debian's sqlite3 source package)")
endif()
add_library(vantrel_sqlite3 STATIC ${VANTREL_SQLITE_AMALGAMATION}/sqlite3.c)
# Third-party code: none of our warning options and no -Werror, only the compiler's defaults.
set_property(TARGET vantrel_sqlite3 PROPERTY COMPILE_OPTIONS "")
target_compile_options(vantrel_sqlite3 PRIVATE -O2)
# Serialized threading (the window records off its own thread); Debian's secure delete and
# schema retries, as libsqlite3 has them on Linux; no extension loading (nothing here loads one,
# and a store file should never make the program load code).
target_compile_definitions(vantrel_sqlite3 PRIVATE SQLITE_THREADSAFE=1 SQLITE_SECURE_DELETE
  SQLITE_MAX_SCHEMA_RETRY=25 SQLITE_OMIT_LOAD_EXTENSION)
target_include_directories(vantrel_sqlite3 SYSTEM PUBLIC ${VANTREL_SQLITE_AMALGAMATION})
add_library(SQLite::SQLite3 ALIAS vantrel_sqlite3)
