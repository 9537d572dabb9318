// Sites on the shared store, kept apart by the database itself: psql logged in as an agent's role
// sees and writes only its own site's rows, an operator sees every site; the driver works under
// those rules; site names that would be no safe role name are refused.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>

#include "store/postgresql/postgresql_store.h"
#include "store/store.h"
#include "tests/pg_server.h"
#include "ui/common/file_digest.h"

namespace vantrel::test {
namespace {

// Runs the shared store against a PostgreSQL database and checks that what a login can read and
// write follows from its role. SetUp gives the tests two sites, north and south. They then act
// through a Store opened as some role or through raw SQL in psql as that role, so what the driver
// reports can be compared with what the tables hold. The queue tests follow a job from QueueJob by
// an operator through TakeJob by an agent to FinishJob or a lapsed lease. The last test needs no
// server and uses a store in a file.
class Sites : public PgDatabaseTest {
  protected:
    void SetUp() override {
        PgDatabaseTest::SetUp();
        // A skip or fatal failure in the base SetUp returns from that function alone, so without
        // this check the sites would be made on a server that may not be there.
        if (IsSkipped() || HasFatalFailure()) return;
        MakeTwoSites();
    }
    /// The store as `role`: an operator (alice), or a site's agent.
    std::unique_ptr<Store> OpenAs(const std::string& role) {
        // Failure is reported with EXPECT, since ASSERT can't be used in a function that returns a
        // value. The caller gets a null store and must assert on it before use.
        std::string problem;
        auto store = OpenStore(m_server->Uri(m_database, role), &problem);
        EXPECT_TRUE(store) << problem;
        return store;
    }
    /// psql as `role`: its output, or "ERROR: ..." when it failed.
    std::string As(const std::string& role, const std::string& sql) {
        // The prefix keeps a failed statement apart from one that worked and printed nothing: an
        // accepted INSERT gives "", a refused one "ERROR: " and psql's text.
        std::string output;
        const int code = m_server->Psql(m_database, role, sql, &output);
        return code == 0 ? output : "ERROR: " + output;
    }
    /// A scan and a job of `site`, recorded through the store as `role`.
    void Record(const std::string& role, const std::string& site, const std::string& mac) {
        // The ASSERTs here end this helper only; the calling test goes on after a failure.
        std::string problem;
        auto store = OpenStore(m_server->Uri(m_database, role), &problem);
        ASSERT_TRUE(store) << problem;
        ScanRecord scan;
        scan.site = site;
        scan.interfaces = {"192.168.1.1/24"};
        // The site doubles as the device's name, so a name read back from the inventory tells
        // whose row it is.
        const std::vector<SeenDevice> seen = {{mac, mac, "192.168.1.10", site, "T", "192.168.1.1"}};
        // Two scans see the same device, at 1000 and 1001. The inventory must still show one
        // device, and the site's last scan must be 1001.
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
    // North must see one site where postgres sees 2. The second query proves that south's rows
    // exist, so north's answer is filtered and not just all there is.
    for (const char* table : {"scans", "sightings", "jobs"}) {
        SCOPED_TRACE(table);
        EXPECT_EQ(As(north, std::string("SELECT DISTINCT site FROM ") + table), "north");
        EXPECT_EQ(As("postgres", std::string("SELECT count(DISTINCT site) FROM ") + table), "2");
    }
    EXPECT_EQ(As(north, "SELECT name FROM sites"), "north");
    // Reading another site's rows is no error: they are left out, so the count is 0. The writes
    // below fail loudly instead.
    EXPECT_EQ(As(north, "SELECT count(*) FROM sightings WHERE site = 'south'"), "0");
    // Writing for another site, changing a job's target, moving rows to another site.
    const auto jobOf = [](const std::string& site) {
        // "user" is quoted because it is a reserved word in SQL. The mac is left empty, which
        // marks this row in the final listing of jobs.
        return "INSERT INTO jobs(site, time_ms, program, \"user\", host, command, mac, address, "
               "new_address, mask, gateway, dhcp, firmware_name, firmware_size, firmware_sha256, "
               "result, message, duration_ms) VALUES ('" +
               site +
               "', 0, '', '', '', 'reboot', '', '', '', '', '', false, '', -1, '', 'ok', "
               "'', 0)";
    };
    // The same statement must work for north first; otherwise its refusal for south could come
    // from a mistake in the SQL.
    EXPECT_EQ(As(north, jobOf("north")), "") << "its own site's record is taken";
    for (const std::string& sql : {
             jobOf("south"),
             std::string("UPDATE jobs SET mac = '02:00:00:00:0b:01'"),
             std::string("UPDATE sightings SET site = 'south'"),
             std::string("UPDATE sites SET name = 'south'"),
             std::string("DELETE FROM scans"),
         }) {
        SCOPED_TRACE(sql);
        // The streamed text is evaluated only when the check fails, so a refused statement runs
        // once.
        EXPECT_TRUE(As(north, sql).starts_with("ERROR: ")) << As(north, sql);
    }
    // Three rows in order of id: one from each Record call, then the accepted insert, whose empty
    // mac leaves "north " with its trailing space. A changed mac or an extra south row would show
    // here.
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
    // The later of the two scans: 1000 + 1.
    EXPECT_EQ(sites[0].lastScanMs, 1001);
    EXPECT_EQ(SharedSites(m_uri, &problem).size(), 2u) << problem;
}

TEST_F(Sites, ANameThatIsNoSafeRoleNameIsRefusedAndAddingTwiceIsANoOp) {
    // The name becomes part of a role name, vantrel_agent_ and the site. Refused are the empty
    // name, a capital, a leading digit, a hyphen, quotes with SQL, a non-ASCII letter and 41
    // characters; 40 characters are accepted below.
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
    // Besides counting, this fails if the scans table is gone, so it shows that the SQL inside the
    // refused name never ran.
    EXPECT_EQ(As("postgres", "SELECT count(*) FROM scans"), "0");
    std::string done, problem;
    ASSERT_TRUE(AddSharedSite(m_uri, std::string(40, 'z'), &done, &problem)) << problem;
    // Adding a site that exists succeeds and says so in done, so the step can be repeated.
    ASSERT_TRUE(AddSharedSite(m_uri, "north", &done, &problem)) << problem;
    EXPECT_NE(done.find("already"), std::string::npos) << done;
    EXPECT_EQ(As("postgres",
                 "SELECT rolcanlogin FROM pg_roles WHERE rolname = "
                 "'vantrel_agent_zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz'"),
              "t");
    EXPECT_FALSE(AddSharedSite("/tmp/inventory.db", "east", &done, &problem));
    EXPECT_NE(problem.find("postgresql://"), std::string::npos) << problem;
}

QueuedJob Reboot(const std::string& site, const std::string& mac) {
    QueuedJob job;
    job.site = site;
    job.command = "reboot";
    job.mac = mac;
    job.queuedBy = "alice@office";
    return job;
}

TEST_F(Sites, AnAgentTakesOnlyItsSitesJobsWokenAtOnceAndCanNeitherQueueNorRetarget) {
    auto office = OpenAs("alice");
    auto north = OpenAs("vantrel_agent_north");
    ASSERT_TRUE(office && north);
    std::string problem;
    EXPECT_FALSE(north->WaitForJob("north", 0, &problem)) << "nothing announced yet";
    // South's job is queued first. A TakeJob that ignored the site and took the oldest job would
    // hand it to north.
    ASSERT_GT(office->QueueJob(Reboot("south", "02:00:00:00:0B:01"), {}, &problem), 0) << problem;
    const std::string firmware(100000, '\x5a');
    QueuedJob upload;
    upload.site = "north";
    upload.command = "upload";
    upload.address = "192.168.1.10";
    upload.firmwareName = "cam-2.1.bin";
    upload.firmwareSha256 = Sha256Hex(firmware);
    upload.queuedBy = "alice@office";
    // Taken before the job is queued, so the one-second limit below covers storing the firmware as
    // well as the wake-up.
    const auto queuedAt = std::chrono::steady_clock::now();
    const std::int64_t id = office->QueueJob(upload, firmware, &problem);
    ASSERT_GT(id, 0) << problem;
    // Announced: woken well before a poll would come round.
    EXPECT_TRUE(north->WaitForJob("north", 5000, &problem)) << problem;
    EXPECT_LT(std::chrono::steady_clock::now() - queuedAt, std::chrono::seconds(1));
    const auto taken = north->TakeJob("north", "gate-1", 30, &problem);
    ASSERT_TRUE(taken) << problem;
    EXPECT_EQ(taken->id, id);
    EXPECT_EQ(taken->state, "running");
    // The test never sets firmwareSize on the upload; 100000 is the length of the bytes handed to
    // QueueJob.
    EXPECT_EQ(taken->firmwareSize, 100000);
    EXPECT_EQ(north->Firmware(taken->firmwareSha256, &problem), firmware) << problem;
    EXPECT_FALSE(north->TakeJob("north", "gate-1", 30, &problem)) << "south's job is not north's";
    // An empty site asks for all sites, so the single row is due to the role. The same call as
    // alice returns 3 at the end.
    EXPECT_EQ(north->QueuedJobs("", 10, &problem).size(), 1u) << "only its own site's jobs";
    EXPECT_TRUE(north->FinishJob(id, "done", "Firmware upload finished OK.", &problem)) << problem;
    // The same file queued again is kept once; a digest that is not the file's is refused.
    EXPECT_GT(office->QueueJob(upload, firmware, &problem), 0) << problem;
    EXPECT_EQ(As("postgres", "SELECT count(*) FROM firmware"), "1");
    upload.firmwareSha256 = Sha256Hex("something else");
    EXPECT_EQ(office->QueueJob(upload, firmware, &problem), 0);
    // An agent can't queue, can't change a job's target or parameters, can't see south's.
    EXPECT_EQ(north->QueueJob(Reboot("north", "02:00:00:00:0A:01"), {}, &problem), 0);
    // This role has just taken and finished a job through the driver, so what is refused here is
    // changing what a job does or where, not reporting its progress.
    for (const std::string& sql : {
             std::string("UPDATE queue SET mac = '02:00:00:00:0B:01'"),
             std::string("UPDATE queue SET command = 'reboot'"),
             std::string("UPDATE queue SET site = 'south'"),
             std::string("UPDATE queue SET parameters = '{\"macs\": []}'"),
             std::string("INSERT INTO queue(site, command, mac, address, new_address, mask, "
                         "gateway, dhcp, firmware_name, firmware_size, queued_ms, queued_by) "
                         "VALUES ('north', 'reboot', '', '', '', '', '', false, '', -1, 0, '')"),
         }) {
        SCOPED_TRACE(sql);
        EXPECT_TRUE(As("vantrel_agent_north", sql).starts_with("ERROR: "));
    }
    EXPECT_EQ(As("vantrel_agent_north", "SELECT count(*) FROM queue WHERE site = 'south'"), "0");
    const auto all = office->QueuedJobs("", 10, &problem);
    // Newest first: the second upload, the finished first upload, then south's reboot. The wrong
    // digest and the agent's own attempt returned 0 and left no row.
    ASSERT_EQ(all.size(), 3u) << problem;
    EXPECT_EQ(all[1].state, "done");
    EXPECT_EQ(all[1].message, "Firmware upload finished OK.");
    EXPECT_EQ(all[2].state, "queued") << "south's job waits for south's agent";
}

TEST_F(Sites, TwoAgentsOfOneSiteNeverTakeTheSameJob) {
    auto office = OpenAs("alice");
    ASSERT_TRUE(office);
    std::string problem;
    constexpr int JOBS = 40, AGENTS = 2;
    for (int i = 0; i < JOBS; ++i) {
        ASSERT_GT(office->QueueJob(Reboot("north", "02:00:00:00:0A:01"), {}, &problem), 0);
    }
    std::vector<pid_t> agents;
    for (int a = 0; a < AGENTS; ++a) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child opens its own store and must not use office, whose connection it shares with
        // the parent after the fork. It leaves through _Exit, so it neither returns into
        // GoogleTest nor destroys the inherited objects.
        if (child == 0) {
            std::string why;
            auto store = OpenStore(m_server->Uri(m_database, "vantrel_agent_north"), &why);
            const std::string host = "gate-" + std::to_string(a);
            while (store) {
                const auto job = store->TakeJob("north", host, 30, &why);
                // No job with an empty why means the queue is drained and is a success; a filled
                // why is an error and fails the parent's check.
                if (!job) std::_Exit(why.empty() ? 0 : 1);
                // The finisher writes its own host as the message, which the query below compares
                // with agent_host: all 40 jobs must match.
                if (!store->FinishJob(job->id, "done", host, &why)) std::_Exit(1);
            }
            std::_Exit(1);
        }
        agents.push_back(child);
    }
    for (const pid_t child : agents) {
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Each job done once, by the agent that took it.
    EXPECT_EQ(As("postgres",
                 "SELECT count(*) FROM queue WHERE state = 'done' AND "
                 "message = agent_host"),
              std::to_string(JOBS));
}

TEST_F(Sites, AJobWhoseAgentStoppedIsInterruptedAfterItsLeaseAndNeverRunAgain) {
    auto office = OpenAs("alice");
    auto north = OpenAs("vantrel_agent_north");
    ASSERT_TRUE(office && north);
    std::string problem;
    const std::int64_t id = office->QueueJob(Reboot("north", "02:00:00:00:0A:01"), {}, &problem);
    ASSERT_GT(id, 0) << problem;
    ASSERT_TRUE(north->TakeJob("north", "gate-1", 1, &problem));
    EXPECT_TRUE(north->RenewLease(id, 1, &problem)) << problem;
    EXPECT_EQ(office->QueuedJobs("north", 10, &problem).at(0).state, "running");
    // The lease was renewed for 1 second, so 1.2 seconds outlasts it. No agent calls in between:
    // the next listing must show the lapse by itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(1200));
    const auto jobs = office->QueuedJobs("north", 10, &problem);
    ASSERT_EQ(jobs.size(), 1u) << problem;
    EXPECT_EQ(jobs[0].state, "interrupted");
    EXPECT_NE(jobs[0].message.find("gate-1"), std::string::npos) << jobs[0].message;
    // A late result is refused even from the agent that held the job, so the interrupted state
    // stays until someone looks at it.
    EXPECT_FALSE(north->FinishJob(id, "done", "late", &problem)) << "the operator's to judge now";
    EXPECT_FALSE(north->RenewLease(id, 30, &problem));
    EXPECT_FALSE(north->TakeJob("north", "gate-1", 30, &problem)) << "never taken again";
    EXPECT_EQ(office->QueuedJobs("north", 10, &problem).at(0).state, "interrupted");
}

TEST(QueueOnAFile, IsRefusedWithTheReason) {
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/vantrel-queue-file-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    std::string problem;
    auto store = OpenStore(std::string(folder) + "/inventory.db", &problem);
    ASSERT_TRUE(store) << problem;
    EXPECT_EQ(store->QueueJob(Reboot("north", "02:00:00:00:0A:01"), {}, &problem), 0);
    EXPECT_NE(problem.find("shared store"), std::string::npos) << problem;
    // Closes the store before its folder is removed.
    store.reset();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vantrel::test
