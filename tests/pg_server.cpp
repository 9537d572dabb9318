// The tests' PostgreSQL server: Debian's programs, a folder of its own, a socket and no port.
#include "tests/pg_server.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "store/store.h"

namespace vantrel::test {
namespace {

// Runs one private PostgreSQL server for the whole test binary and hands out databases on it. The
// first request for the shared server creates a data folder, starts the server and keeps it in
// g_server; later requests get the same one, and a global GoogleTest environment stops it after
// the tests. A test fixture first creates its own database and can then fill it with two sites.
// Server programs and psql are all started through Run, by full path.
constexpr const char* BIN = "/usr/lib/postgresql/15/bin/";

/// The server refuses to run as root: as root the tests hand it to Debian's `postgres` account.
struct Account {
    bool change = false;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Failure is reported only through *why. Without root it returns an account with change false and
// leaves *why alone, meaning the programs run as the current user.
Account ServerAccount(std::string* why) {
    Account account;
    if (geteuid() != 0) return account;
    const passwd* entry = getpwnam("postgres");
    if (entry == nullptr) {
        *why = "running as root and there is no postgres account to run the server";
        return account;
    }
    account.change = true;
    account.uid = entry->pw_uid;
    account.gid = entry->pw_gid;
    return account;
}

/// Runs `argv` as `account` with its output into `log`; its exit code, -1 when it could not run.
int Run(const Account& account, std::vector<std::string> argv, const std::string& log) {
    const pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        // Opened before the change of account, so the log needs no write permission for that
        // account. Appending keeps the output of initdb and pg_ctl together in one log.
        const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        // Groups are dropped before the user, because after setuid the process may no longer
        // change them. Exit code 126 tells this failure from 127, a program that could not be
        // executed.
        if (account.change &&
            (setgroups(0, nullptr) != 0 || setgid(account.gid) != 0 || setuid(account.uid) != 0)) {
            _exit(126);
        }
        std::vector<char*> args;
        for (std::string& arg : argv) args.push_back(arg.data());
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    // Death by a signal also counts as -1, so 0 means the program ran to its end and succeeded.
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

PgServer* g_server = nullptr;

class PgEnvironment : public ::testing::Environment {
  public:
    void TearDown() override {
        if (g_server) g_server->Stop();
    }
};

// Registered during static initialisation, before the tests run. GoogleTest takes ownership of the
// environment and deletes it.
const auto* const g_environment = ::testing::AddGlobalTestEnvironment(new PgEnvironment);

}  // namespace

PgServer* PgServer::Shared(std::string* why) {
    static std::string failure;
    // A failed start is remembered: later calls return null with the same reason at once instead
    // of trying again for each test.
    if (g_server == nullptr && failure.empty()) {
        auto* server = new PgServer;
        if (server->Start(&failure)) {
            g_server = server;
        } else {
            delete server;
        }
    }
    *why = failure;
    return g_server;
}

bool PgServer::Start(std::string* why, const std::string& options, Sync sync) {
    // The NO_SERVER prefix matters: PgTestDatabase::Create looks for it to skip the test rather
    // than fail it.
    if (access((std::string(BIN) + "pg_ctl").c_str(), X_OK) != 0) {
        *why = std::string(NO_SERVER) + BIN;
        return false;
    }
    const Account account = ServerAccount(why);
    // The caller has to pass an empty *why, since any text in it counts as a failure here.
    if (!why->empty()) return false;
    char folder[] = "/tmp/vantrel-pg-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        *why = "can't make a folder for the server";
        return false;
    }
    m_folder = folder;
    // mkdtemp opens the folder to its owner only, so without this the server's account could not
    // enter it.
    if (account.change && chown(folder, account.uid, account.gid) != 0) {
        *why = "can't give the server's folder to its account";
        return false;
    }
    const std::string log = m_folder + "/log";
    // initdb's files unsynced either way: the folder lives for one run; the commits are Sync's.
    if (Run(account,
            {std::string(BIN) + "initdb", "-D", m_folder + "/data", "--no-sync", "-A", "trust",
             "-U", "postgres", "-E", "UTF8", "--locale=C"},
            log) != 0) {
        *why = "initdb failed: " + ReadFile(log);
        return false;
    }
    // -w waits until the server accepts connections. The empty listen_addresses turns TCP off and
    // -k puts the socket into the folder. The caller's options come last, so a setting repeated
    // there wins.
    if (Run(account,
            {std::string(BIN) + "pg_ctl", "-D", m_folder + "/data", "-w", "-s", "-l",
             m_folder + "/server.log", "start", "-o",
             "-c listen_addresses='' -k " + m_folder +
                 (sync == Sync::Off
                      ? " -c fsync=off -c synchronous_commit=off -c full_page_writes=off "
                      : " ") +
                 options},
            log) != 0) {
        *why = "the server did not start: " + ReadFile(log) + ReadFile(m_folder + "/server.log");
        // pg_ctl can give up waiting while the server is still starting, so it is stopped here
        // too. This follows the reading of the logs because Stop deletes them.
        Stop();
        return false;
    }
    m_running = true;
    return true;
}

void PgServer::Stop() {
    // An empty folder name means never started or already stopped, which makes a repeated call
    // harmless.
    if (m_folder.empty()) return;
    std::string ignored;
    const Account account = ServerAccount(&ignored);
    // Immediate mode skips the orderly shutdown; the data is deleted right afterwards.
    Run(account,
        {std::string(BIN) + "pg_ctl", "-D", m_folder + "/data", "-w", "-s", "-m", "immediate",
         "stop"},
        "/dev/null");
    std::error_code error;
    std::filesystem::remove_all(m_folder, error);
    m_folder.clear();
    m_running = false;
}

int PgServer::ServerPid() const {
    // The server's own lock file: its first line is the postmaster's pid.
    std::ifstream in(m_folder + "/data/postmaster.pid");
    int pid = 0;
    // A missing file or one without a leading number gives 0.
    return in >> pid ? pid : 0;
}

std::string PgServer::Uri(const std::string& database, const std::string& role) const {
    // The socket's folder as the host, %-encoded: "/" would end the authority.
    std::string host;
    // "/tmp/vantrel-pg-Ab12Cd" becomes "%2Ftmp%2Fvantrel-pg-Ab12Cd"; once decoded, the leading
    // slash tells libpq that the host is a socket folder.
    for (const char c : m_folder) host += c == '/' ? std::string("%2F") : std::string(1, c);
    return "postgresql://" + role + "@" + host + "/" + database;
}

std::string PgServer::CreateDatabase(std::string* why) {
    // The counter moves on even if the creation fails, so a name is not tried twice on one server.
    const std::string name = "test" + std::to_string(++m_databases);
    std::string output;
    if (Psql("postgres", "postgres", "CREATE DATABASE " + name + ";", &output) != 0) {
        *why = "can't create a database: " + output;
        return {};
    }
    return Uri(name);
}

int PgServer::Psql(const std::string& database, const std::string& role, const std::string& sql,
                   std::string* output) const {
    char script[] = "/tmp/vantrel-psql-XXXXXX";
    const int fd = mkstemp(script);
    if (fd < 0) return -1;
    const ssize_t written = write(fd, sql.data(), sql.size());
    close(fd);
    const std::string log = std::string(script) + ".out";
    int code = -1;
    // After a short write the script is not run, as a cut-off statement could do something else;
    // the code stays -1.
    if (written == static_cast<ssize_t>(sql.size())) {
        // Runs as the current user, who owns the script that mkstemp made private; the database
        // role comes from the URI. Without ON_ERROR_STOP psql would return 0 even after a failed
        // statement.
        code = Run(Account{},
                   {std::string(BIN) + "psql", "-X", "-q", "-A", "-t", "-v", "ON_ERROR_STOP=1",
                    "-d", Uri(database, role), "-f", script},
                   log);
    }
    *output = ReadFile(log);
    while (!output->empty() && output->back() == '\n') output->pop_back();
    unlink(script);
    unlink(log.c_str());
    return code;
}

void PgTestDatabase::Create() {
    std::string why;
    m_server = PgServer::Shared(&why);
    // Only missing server programs skip the test; a server that fails to start reaches the
    // assertion below. These macros return from this method alone, so the caller must check the
    // outcome before going on.
    if (m_server == nullptr && why.starts_with(NO_SERVER)) GTEST_SKIP() << why;
    ASSERT_TRUE(m_server) << why;
    m_uri = m_server->CreateDatabase(&why);
    ASSERT_FALSE(m_uri.empty()) << why;
    // Slashes of the socket folder are encoded in the URI, so the last one precedes the name:
    // ".../test3" gives "test3".
    m_database = m_uri.substr(m_uri.rfind('/') + 1);
}

void PgTestDatabase::MakeTwoSites() {
    std::string done, why;
    ASSERT_TRUE(InitSharedStore(m_uri, &done, &why)) << why;
    for (const char* site : {"north", "south"}) {
        ASSERT_TRUE(AddSharedSite(m_uri, site, &done, &why)) << why;
    }
    // Roles are the server's, not a database's: the binary's first test makes alice.
    std::string output;
    // The role vantrel_operator has to exist by now, or creating alice in it fails.
    ASSERT_EQ(m_server->Psql(m_database, "postgres",
                             "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = "
                             "'alice') THEN CREATE ROLE alice LOGIN IN ROLE vantrel_operator; "
                             "END IF; END $$",
                             &output),
              0)
        << output;
}

}  // namespace vantrel::test
