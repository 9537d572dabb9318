// The shared store on a PostgreSQL server of the test's own: init once or at once from many
// hosts, a store without a schema or with a newer one, passwords kept out of every text, device
// bytes the server would refuse, sites that search networks of the same numbers.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "store/postgresql/postgresql_store.h"
#include "store/store.h"
#include "tests/pg_server.h"

namespace vantrel::test {
namespace {

// Drives the PostgreSQL store against a real database and checks what it did from two sides:
// through the store's own calls, and through plain SQL that goes around them. The base fixture
// supplies the server, the database and the address in m_uri that the tests share with it. Init
// has to come before OpenStore, because opening creates no schema; the first test relies on
// exactly that. Refusals come back as a false result with a text in the last argument, and a
// successful open may leave a notice there too.
class SharedStore : public PgDatabaseTest {
  protected:
    void Init() {
        std::string done, problem;
        // ASSERT_TRUE needs a void function and leaves only Init when it fails, so the calling
        // test's body still goes on.
        ASSERT_TRUE(InitPostgresqlStore(m_uri, &done, &problem)) << problem;
    }
    // Returns psql's output for exact comparison: columns are joined by "|" and rows by a newline,
    // with none at the end. A failing statement marks the test as failed but still returns its
    // output.
    std::string Sql(const std::string& sql) {
        std::string output;
        EXPECT_EQ(m_server->Psql(m_database, "postgres", sql, &output), 0) << output;
        return output;
    }
};

TEST_F(SharedStore, InitFromManyHostsAtOnceMigratesOnceAndAgainIsANoOp) {
    std::string problem;
    EXPECT_FALSE(OpenStore(m_uri, &problem)) << "nothing is made by opening";
    EXPECT_NE(problem.find("store init"), std::string::npos) << problem;
    constexpr int HOSTS = 4;
    std::vector<pid_t> children;
    for (int i = 0; i < HOSTS; ++i) {
        // Real processes stand in for the hosts, so the inits race in the database and share no
        // memory or lock of this program.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            std::string done, why;
            // _Exit ends the child here, without exit handlers or static destructors; otherwise it
            // would run on into the parent's half of the test.
            std::_Exit(InitPostgresqlStore(m_uri, &done, &why) ? 0 : 1);
        }
        children.push_back(child);
    }
    for (const pid_t child : children) {
        int status = 0;
        waitpid(child, &status, 0);
        // WEXITSTATUS means something only after a normal exit, so a child killed by a signal
        // fails here as well.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // One row proves that a single init recorded the migration; four that each did so would give a
    // count of 4.
    EXPECT_EQ(Sql("SELECT count(*), max(version) FROM schema_version"),
              "1|" + std::to_string(POSTGRESQL_STORE_VERSION));
    std::string done;
    ASSERT_TRUE(InitPostgresqlStore(m_uri, &done, &problem)) << problem;
    EXPECT_NE(done.find("current"), std::string::npos) << done;
    EXPECT_TRUE(OpenStore(m_uri, &problem)) << problem;
}

TEST_F(SharedStore, ANewerSchemaIsReadNeverWritten) {
    Init();
    // Stands for a newer program's schema, which holds only while POSTGRESQL_STORE_VERSION stays
    // below 99.
    Sql("UPDATE schema_version SET version = 99");
    std::string notice;
    auto store = OpenStore(m_uri, &notice);
    ASSERT_TRUE(store) << notice;
    EXPECT_TRUE(store->ReadOnly());
    EXPECT_NE(notice.find("newer"), std::string::npos) << notice;
    std::string problem;
    EXPECT_FALSE(store->RecordJob(JobRecord{}, &problem));
    EXPECT_TRUE(store->Journal(0, &problem).empty());
    std::string done;
    EXPECT_FALSE(InitPostgresqlStore(m_uri, &done, &problem)) << "never downgraded";
    // Read by SQL, so that neither the refused job nor the refused init can have changed anything
    // unnoticed.
    EXPECT_EQ(Sql("SELECT version FROM schema_version"), "99");
    EXPECT_EQ(Sql("SELECT count(*) FROM jobs"), "0");
}

TEST_F(SharedStore, APasswordNeverShowsInAnyTextAndOnlyLibpqsOwnFilesMayHoldOne) {
    Init();
    const std::string secret = "Sw0rdf1sh-73";
    // Everything after the "@", so that a user with a password can be put in front of the same
    // host.
    const std::string host = m_uri.substr(m_uri.find('@') + 1);
    // In the address itself, in either of libpq's forms: refused before any connection.
    for (const std::string& uri :
         {"postgresql://postgres:" + secret + "@" + host, m_uri + "?password=" + secret}) {
        SCOPED_TRACE(uri);
        std::string problem, done;
        EXPECT_FALSE(OpenStore(uri, &problem));
        EXPECT_EQ(problem.find(secret), std::string::npos) << problem;
        EXPECT_NE(problem.find("pgpass"), std::string::npos) << problem;
        EXPECT_FALSE(InitPostgresqlStore(uri, &done, &problem));
        EXPECT_EQ(problem.find(secret), std::string::npos) << problem;
    }
    // In a service file: used, and never in Where() nor in a refusal from the server.
    char folder[] = "/tmp/vantrel-service-XXXXXX";
    // mkdtemp writes the final name over the X characters, which is why folder is a writable
    // array.
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/pg_service.conf";
    // The temporary stream closes at the end of this statement, so the file is complete before
    // libpq reads it. The two sections differ only in the database name.
    std::ofstream(file) << "[vantrel]\nhost=" << m_server->SocketFolder()
                        << "\nuser=postgres\npassword=" << secret << "\ndbname=" << m_database
                        << "\n[elsewhere]\nhost=" << m_server->SocketFolder()
                        << "\nuser=postgres\npassword=" << secret << "\ndbname=no_such_db\n";
    // libpq looks this variable up when it connects, so it must be set before OpenStore. It
    // belongs to the whole process and is unset below for the tests that follow.
    setenv("PGSERVICEFILE", file.c_str(), 1);
    std::string problem;
    auto store = OpenStore("postgresql:///?service=vantrel", &problem);
    ASSERT_TRUE(store) << problem;
    EXPECT_EQ(store->Where().find(secret), std::string::npos) << store->Where();
    EXPECT_TRUE(store->RecordJob(JobRecord{}, &problem)) << problem;
    EXPECT_FALSE(OpenStore("postgresql:///?service=elsewhere", &problem));
    // The database name in the text shows that the connection got as far as the server, whose
    // refusal is the one checked for the secret.
    EXPECT_NE(problem.find("no_such_db"), std::string::npos) << problem;
    EXPECT_EQ(problem.find(secret), std::string::npos) << problem;
    unsetenv("PGSERVICEFILE");
    std::remove(file.c_str());
    rmdir(folder);
}

TEST_F(SharedStore, BytesTheServerRefusesAreKeptAsReplacementsNotLost) {
    Init();
    std::string problem;
    auto store = OpenStore(m_uri, &problem);
    ASSERT_TRUE(store) << problem;
    ScanRecord scan;
    scan.interfaces = {"192.168.71.1/24"};
    // The explicit length 10 keeps the zero byte inside the name; without it the string would end
    // after four bytes.
    const SeenDevice device{"02:00:00:00:00:01", "02:00:00:00:00:01",
                            "192.168.71.10",     std::string("Cam\xff\0a\xc0\xaf\"\\", 10),
                            "VT\xe2\x82\xac",    "192.168.71.1"};
    ASSERT_TRUE(store->RecordScan(scan, std::vector{device}, &problem)) << problem;
    const auto inventory = store->Inventory(&problem);
    ASSERT_EQ(inventory.size(), 1u) << problem;
    // Each refused byte becomes one U+FFFD: ff, the zero byte, c0 and af give four. The literal is
    // split before "a" because a hex escape would otherwise take that letter as another digit.
    EXPECT_EQ(inventory[0].name,
              "Cam\xEF\xBF\xBD\xEF\xBF\xBD"
              "a\xEF\xBF\xBD\xEF\xBF\xBD\"\\");
    EXPECT_EQ(inventory[0].type, "VT\xe2\x82\xac") << "valid UTF-8 is kept as it is";
}

TEST_F(SharedStore, SitesThatSearchTheSameNumbersKeepTheirOwnIntervals) {
    Init();
    std::string problem;
    auto store = OpenStore(m_uri, &problem);
    ASSERT_TRUE(store) << problem;
    const auto scanAt = [](const std::string& site, std::int64_t ms) {
        ScanRecord scan;
        scan.site = site;
        scan.startedMs = ms;
        scan.interfaces = {"192.168.1.1/24"};
        return scan;
    };
    const std::vector<SeenDevice> atA = {
        {"02:00:00:00:0a:01", "02:00:00:00:0a:01", "192.168.1.10", "A", "T", "192.168.1.1"}};
    const std::vector<SeenDevice> atB = {
        {"02:00:00:00:0b:01", "02:00:00:00:0b:01", "192.168.1.10", "B", "T", "192.168.1.1"}};
    // North scans at 1000, 1002 up to 1008 and south at 1001 up to 1009, so each site's scans are
    // always separated by the other's, with a different device at the same IP address.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(store->RecordScan(scanAt("north", 1000 + 2 * i), atA, &problem)) << problem;
        ASSERT_TRUE(store->RecordScan(scanAt("south", 1001 + 2 * i), atB, &problem)) << problem;
    }
    // Five scans of an unchanged device leave one row per site: the other site's scans in between
    // neither end an interval nor start a new one.
    EXPECT_EQ(Sql("SELECT site, count(*) FROM sightings GROUP BY site ORDER BY site"),
              "north|1\nsouth|1");
    const std::vector<std::string> lan = {"192.168.1.1/24"}, none;
    // South scanned last, but north's comparison is with north's own last scan.
    for (const auto& [site, name] : {std::pair{"north", "A"}, {"south", "B"}}) {
        const auto last = store->LastScan(lan, none, site, 0, &problem);
        ASSERT_TRUE(last) << problem;
        ASSERT_EQ(last->devices.size(), 1u) << site;
        // South's scan at 1009 is the newest of all, so a search by network alone would return "B"
        // for north.
        EXPECT_EQ(last->devices.front().name, name) << "a site's own last scan and devices only";
        EXPECT_EQ(last->site, site);
    }
    EXPECT_FALSE(store->LastScan(lan, none, "", 0, &problem)) << "no scan of no site";
    const auto inventory = store->Inventory(&problem);
    ASSERT_EQ(inventory.size(), 2u) << problem;
    // The first entry is north's device, seen from 1000 to 1000 + 2 * 4 = 1008; times mixed with
    // south's would end at 1009.
    EXPECT_EQ(inventory[0].firstSeenMs, 1000);
    EXPECT_EQ(inventory[0].lastSeenMs, 1008);
}

}  // namespace
}  // namespace vantrel::test
