// A PostgreSQL server of the tests' own: initdb and pg_ctl in a temporary folder, a Unix socket
// only, run by an unprivileged account, one per test binary and a database per test.
#pragma once

#include <gtest/gtest.h>

#include <string>

namespace vantrel::test {

/// How Shared's reason starts on a machine without Debian's server package: the tests skip
/// there, and fail on any other reason.
inline constexpr const char* NO_SERVER = "no PostgreSQL server programs in ";

class PgServer {
  public:
    /// The binary's server, started on first use and stopped when the program's tests end
    /// (a GoogleTest environment). nullptr with `*why` when this machine has no server to start.
    static PgServer* Shared(std::string* why);

    /// A new empty database; its libpq URI (the superuser's, over the socket).
    std::string CreateDatabase(std::string* why);
    /// The URI of `database` as `role` (the socket trusts every local role).
    std::string Uri(const std::string& database, const std::string& role = "postgres") const;
    /// Runs psql as `role` on `database` with `sql` on its input; its output and exit code.
    int Psql(const std::string& database, const std::string& role, const std::string& sql,
             std::string* output) const;
    /// The folder that holds the socket (the URI's host).
    const std::string& SocketFolder() const { return m_folder; }

    /// Whether commits wait for the disk: the tests' data may be lost with the machine; a
    /// benchmark's figures are a real server's.
    enum class Sync { Off, On };
    /// `options`: more of the server's settings ("-c max_connections=200").
    bool Start(std::string* why, const std::string& options = "", Sync sync = Sync::Off);
    void Stop();
    /// The postmaster's process id (its children are the server's other processes), or 0.
    int ServerPid() const;

  private:
    std::string m_folder;
    int m_databases = 0;
    bool m_running = false;
};

/// A database of a test's own on the binary's server. Create() skips the test where the machine
/// has no server programs and fails it where they are there and the server won't start: its
/// caller returns when the test IsSkipped() or HasFatalFailure().
struct PgTestDatabase {
    void Create();
    /// The shared store made, sites north and south added, and alice, a login in the
    /// operators' group.
    void MakeTwoSites();

    PgServer* m_server = nullptr;
    std::string m_uri, m_database;  // the superuser's URI; the database's name
};

class PgDatabaseTest : public ::testing::Test, protected PgTestDatabase {
  protected:
    void SetUp() override { Create(); }
};

}  // namespace vantrel::test
