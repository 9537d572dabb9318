// Sites on the shared store, kept apart by the database itself: psql logged in as an agent's role
// sees and writes only its own site's rows, an operator sees every site; the driver works under
// those rules; site names that would be no safe role name are refused.
#include <gtest/gtest.h>

#include "store/postgresql/postgresql_store.h"
#include "store/store.h"
#include "tests/pg_server.h"

namespace vantrel::test {
namespace {

class Sites : public PgDatabaseTest {
  protected:
    void SetUp() override {
        PgDatabaseTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        std::string done, why;
        ASSERT_TRUE(InitSharedStore(m_uri, &done, &why)) << why;
        for (const char* site : {"north", "south"}) {
            ASSERT_TRUE(AddSharedSite(m_uri, site, &done, &why)) << why;
        }
    }
    /// psql as `role`: its output, or "ERROR: ..." when it failed.
    std::string As(const std::string& role, const std::string& sql) {
        std::string output;
        const int code = m_server->Psql(m_database, role, sql, &output);
        return code == 0 ? output : "ERROR: " + output;
    }
    /// A scan and a job of `site`, recorded through the store as `role`.
    void Record(const std::string& role, const std::string& site, const std::string& mac) {
        std::string problem;
        auto store = OpenStore(m_server->Uri(m_database, role), &problem);
        ASSERT_TRUE(store) << problem;
        ScanRecord scan;
        scan.site = site;
        scan.interfaces = {"192.168.1.1/24"};
        const std::vector<SeenDevice> seen = {{mac, mac, "192.168.1.10", site, "T", "192.168.1.1"}};
        for (int i = 0; i < 2; ++i) {
            scan.startedMs = 1000 + i;
            ASSERT_TRUE(store->RecordScan(scan, seen, &problem)) << problem;
        }
        JobRecord job;
        job.site = site;
        job.command = "reboot";
        job.mac = mac;
        job.result = "ok";
        ASSERT_TRUE(store->RecordJob(job, &problem)) << problem;
    }
};

TEST_F(Sites, AnAgentsRoleReadsAndWritesOnlyItsOwnSiteAndAnOperatorReadsEvery) {
    Record("vantrel_agent_north", "north", "02:00:00:00:0a:01");
    Record("vantrel_agent_south", "south", "02:00:00:00:0b:01");
    const std::string north = "vantrel_agent_north";
    for (const char* table : {"scans", "sightings", "jobs"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(As(north, std::string("SELECT DISTINCT site FROM ") + table), "north");
        EXPECT_EQ(As("postgres", std::string("SELECT count(DISTINCT site) FROM ") + table), "2");
    }
    EXPECT_EQ(As(north, "SELECT name FROM sites"), "north");
    EXPECT_EQ(As(north, "SELECT count(*) FROM sightings WHERE site = 'south'"), "0");
    // Writing for another site, changing a job's target, moving rows to another site.
    const auto jobOf = [](const std::string& site) {
        return "INSERT INTO jobs(site, time_ms, program, \"user\", host, command, mac, address, "
               "new_address, mask, gateway, dhcp, firmware_name, firmware_size, firmware_sha256, "
               "result, message, duration_ms) VALUES ('" +
               site +
               "', 0, '', '', '', 'reboot', '', '', '', '', '', false, '', -1, '', 'ok', "
               "'', 0)";
    };
    EXPECT_EQ(As(north, jobOf("north")), "") << "its own site's record is taken";
    for (const std::string& sql : {
             jobOf("south"),
             std::string("UPDATE jobs SET mac = '02:00:00:00:0b:01'"),
             std::string("UPDATE sightings SET site = 'south'"),
             std::string("UPDATE sites SET name = 'south'"),
             std::string("DELETE FROM scans"),
         }) {
        SCOPED_TRACE(sql);
        EXPECT_TRUE(As(north, sql).starts_with("ERROR: ")) << As(north, sql);
    }
    EXPECT_EQ(As("postgres", "SELECT string_agg(site || ' ' || mac, ',' ORDER BY id) FROM jobs"),
              "north 02:00:00:00:0a:01,south 02:00:00:00:0b:01,north ")
        << "nothing else was written";
    // An operator: a login of the administrator's, in the operators' group.
    ASSERT_EQ(As("postgres",
                 "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'alice') THEN "
                 "CREATE ROLE alice LOGIN IN ROLE vantrel_operator; END IF; END $$"),
              "");
    EXPECT_EQ(As("alice", "SELECT string_agg(DISTINCT site, ',') FROM sightings"), "north,south");
    EXPECT_EQ(As("alice", "SELECT string_agg(name, ',' ORDER BY name) FROM sites"), "north,south");
    // The driver itself under those rules: an agent's inventory and sites are its own.
    std::string problem;
    auto asNorth = OpenStore(m_server->Uri(m_database, north), &problem);
    ASSERT_TRUE(asNorth) << problem;
    const auto inventory = asNorth->Inventory(&problem);
    ASSERT_EQ(inventory.size(), 1u) << problem;
    EXPECT_EQ(inventory[0].name, "north");
    EXPECT_EQ(inventory[0].site, "north");
    EXPECT_EQ(inventory[0].lastJob, "reboot");
    const auto sites = SharedSites(m_server->Uri(m_database, north), &problem);
    ASSERT_EQ(sites.size(), 1u) << problem;
    EXPECT_EQ(sites[0].name, "north");
    EXPECT_EQ(sites[0].lastScanMs, 1001);
    EXPECT_EQ(SharedSites(m_uri, &problem).size(), 2u) << problem;
}

TEST_F(Sites, ANameThatIsNoSafeRoleNameIsRefusedAndAddingTwiceIsANoOp) {
    const std::vector<std::string> refused = {"",
                                              "North",
                                              "9th",
                                              "a-b",
                                              "x\"; DROP TABLE scans; --",
                                              "caf\xc3\xa9",
                                              std::string(41, 'a')};
    for (const std::string& name : refused) {
        SCOPED_TRACE(name);
        std::string done, problem;
        EXPECT_FALSE(AddSharedSite(m_uri, name, &done, &problem));
        EXPECT_FALSE(problem.empty());
    }
    EXPECT_EQ(As("postgres", "SELECT string_agg(name, ',' ORDER BY name) FROM sites"),
              "north,south");
    EXPECT_EQ(As("postgres", "SELECT count(*) FROM scans"), "0");
    std::string done, problem;
    ASSERT_TRUE(AddSharedSite(m_uri, std::string(40, 'z'), &done, &problem)) << problem;
    ASSERT_TRUE(AddSharedSite(m_uri, "north", &done, &problem)) << problem;
    EXPECT_NE(done.find("already"), std::string::npos) << done;
    EXPECT_EQ(As("postgres",
                 "SELECT rolcanlogin FROM pg_roles WHERE rolname = "
                 "'vantrel_agent_zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz'"),
              "t");
    EXPECT_FALSE(AddSharedSite("/tmp/inventory.db", "east", &done, &problem));
    EXPECT_NE(problem.find("postgresql://"), std::string::npos) << problem;
}

}  // namespace
}  // namespace vantrel::test
