// The PostgreSQL driver: libpq, every value a bound parameter, the schema as numbered migrations
// applied under an advisory lock, sightings kept as intervals of scans as in the file store.
#include "store/postgresql/postgresql_store.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <array>
#include <functional>
#include <initializer_list>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "store/scan_scope.h"

namespace vantrel {
namespace {

// Each entry takes the schema from the version before it to its own number (index + 1). Only
// ever append. The tables are the file store's, column for column ("user" quoted: a keyword
// here); the indexes lead with the site, since sites share the tables.
constexpr const char* MIGRATIONS[] = {
    R"(
    CREATE TABLE scans(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        site TEXT NOT NULL DEFAULT '',
        started_ms BIGINT NOT NULL, ended_ms BIGINT NOT NULL,
        program TEXT NOT NULL, "user" TEXT NOT NULL, host TEXT NOT NULL,
        scope TEXT NOT NULL, interfaces TEXT NOT NULL, targets TEXT NOT NULL,
        seconds INTEGER NOT NULL, devices BIGINT NOT NULL);
    CREATE INDEX scans_scope ON scans(site, scope, id);
    CREATE INDEX scans_started ON scans(started_ms);
    CREATE TABLE sightings(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        site TEXT NOT NULL DEFAULT '',
        device TEXT NOT NULL, mac TEXT NOT NULL, address TEXT NOT NULL, name TEXT NOT NULL,
        type TEXT NOT NULL, local_ip TEXT NOT NULL, scope TEXT NOT NULL,
        first_scan BIGINT NOT NULL REFERENCES scans(id),
        last_scan BIGINT NOT NULL REFERENCES scans(id));
    CREATE INDEX sightings_device ON sightings(site, device);
    CREATE INDEX sightings_scope ON sightings(scope);
    CREATE INDEX sightings_address ON sightings(address);
    CREATE TABLE jobs(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        site TEXT NOT NULL DEFAULT '',
        time_ms BIGINT NOT NULL, program TEXT NOT NULL, "user" TEXT NOT NULL, host TEXT NOT NULL,
        command TEXT NOT NULL, mac TEXT NOT NULL, address TEXT NOT NULL,
        new_address TEXT NOT NULL, mask TEXT NOT NULL, gateway TEXT NOT NULL,
        dhcp BOOLEAN NOT NULL, firmware_name TEXT NOT NULL, firmware_size BIGINT NOT NULL,
        firmware_sha256 TEXT NOT NULL, result TEXT NOT NULL, message TEXT NOT NULL,
        duration_ms BIGINT NOT NULL);
    CREATE INDEX jobs_mac ON jobs(mac);
    CREATE INDEX jobs_address ON jobs(address);
    CREATE INDEX jobs_time ON jobs(time_ms);
    )",
    // Sites, and each site's rows for its own agent only: the database keeps sites apart, not
    // the program. The roles are the server's (made by Init before this runs); the owner of the
    // tables, the administrator who ran init, is not bound by the policies.
    R"(
    CREATE TABLE sites(
        name TEXT PRIMARY KEY,
        agent_role TEXT NOT NULL UNIQUE,
        created_ms BIGINT NOT NULL,
        heartbeat_ms BIGINT,
        heartbeat_host TEXT NOT NULL DEFAULT '');
    ALTER TABLE sites ENABLE ROW LEVEL SECURITY;
    CREATE POLICY own_site ON sites TO vantrel_agent USING (agent_role = current_user);
    CREATE POLICY every_site ON sites TO vantrel_operator USING (true);
    GRANT SELECT ON sites TO vantrel_agent, vantrel_operator;
    GRANT UPDATE (heartbeat_ms, heartbeat_host) ON sites TO vantrel_agent;
    GRANT SELECT ON schema_version TO vantrel_agent, vantrel_operator;
    DO $$
    DECLARE t TEXT;
    BEGIN
        FOREACH t IN ARRAY ARRAY['scans', 'sightings', 'jobs'] LOOP
            EXECUTE format('ALTER TABLE %I ENABLE ROW LEVEL SECURITY', t);
            EXECUTE format('CREATE POLICY own_site ON %I TO vantrel_agent USING (site IN '
                           '(SELECT name FROM sites WHERE agent_role = current_user)) WITH CHECK '
                           '(site IN (SELECT name FROM sites WHERE agent_role = current_user))', t);
            EXECUTE format('CREATE POLICY every_site ON %I TO vantrel_operator USING (true) '
                           'WITH CHECK (true)', t);
            EXECUTE format('GRANT SELECT, INSERT ON %I TO vantrel_agent, vantrel_operator', t);
        END LOOP;
    END $$;
    -- An interval grows by its last scan; nothing else of a sighting ever changes.
    GRANT UPDATE (last_scan) ON sightings TO vantrel_agent, vantrel_operator;
    )",
    // The job queue. An agent reads its own site's jobs and moves them through their states;
    // it can neither queue one nor change what one does or to which device (no INSERT, and
    // UPDATE only of the state's columns). The server checks each firmware's digest itself.
    R"(
    CREATE TABLE firmware(
        sha256 TEXT PRIMARY KEY,
        size BIGINT NOT NULL CHECK (size <= 67108864),
        content BYTEA NOT NULL,
        CHECK (length(content) = size AND encode(sha256(content), 'hex') = sha256));
    CREATE TABLE queue(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        site TEXT NOT NULL REFERENCES sites(name),
        command TEXT NOT NULL CHECK (command IN ('reboot', 'set-ip', 'upload')),
        mac TEXT NOT NULL, address TEXT NOT NULL,
        new_address TEXT NOT NULL, mask TEXT NOT NULL, gateway TEXT NOT NULL,
        dhcp BOOLEAN NOT NULL,
        firmware_name TEXT NOT NULL, firmware_size BIGINT NOT NULL,
        firmware_sha256 TEXT REFERENCES firmware(sha256),
        queued_ms BIGINT NOT NULL, queued_by TEXT NOT NULL,
        state TEXT NOT NULL DEFAULT 'queued'
            CHECK (state IN ('queued', 'running', 'done', 'failed', 'interrupted')),
        agent_host TEXT NOT NULL DEFAULT '',
        started_ms BIGINT, lease_until_ms BIGINT, ended_ms BIGINT,
        message TEXT NOT NULL DEFAULT '');
    CREATE INDEX queue_waiting ON queue(site, id) WHERE state = 'queued';
    CREATE INDEX queue_running ON queue(lease_until_ms) WHERE state = 'running';
    CREATE INDEX queue_site ON queue(site, id);
    ALTER TABLE queue ENABLE ROW LEVEL SECURITY;
    CREATE POLICY own_site ON queue TO vantrel_agent
        USING (site IN (SELECT name FROM sites WHERE agent_role = current_user))
        WITH CHECK (site IN (SELECT name FROM sites WHERE agent_role = current_user));
    CREATE POLICY every_site ON queue TO vantrel_operator USING (true) WITH CHECK (true);
    GRANT SELECT, UPDATE (state, agent_host, started_ms, lease_until_ms, ended_ms, message)
        ON queue TO vantrel_agent;
    GRANT SELECT, INSERT, UPDATE (state, ended_ms, message) ON queue TO vantrel_operator;
    ALTER TABLE firmware ENABLE ROW LEVEL SECURITY;
    CREATE POLICY own_site ON firmware TO vantrel_agent
        USING (sha256 IN (SELECT firmware_sha256 FROM queue));
    CREATE POLICY every_site ON firmware TO vantrel_operator USING (true) WITH CHECK (true);
    GRANT SELECT ON firmware TO vantrel_agent;
    GRANT SELECT, INSERT ON firmware TO vantrel_operator;
    -- The site's agent is woken at once; it polls as well, should it miss this.
    CREATE FUNCTION vantrel_announce_job() RETURNS trigger LANGUAGE plpgsql AS $$
    BEGIN
        PERFORM pg_notify('vantrel_jobs_' || NEW.site, NEW.id::text);
        RETURN NEW;
    END $$;
    CREATE TRIGGER queue_announce AFTER INSERT ON queue
        FOR EACH ROW EXECUTE FUNCTION vantrel_announce_job();
    )",
    // Firmware campaigns: each device's steps, appended as they happen (the last per device is
    // its state), each site's for its own agent only, as every other record.
    R"(
    CREATE TABLE campaign_steps(
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        site TEXT NOT NULL DEFAULT '',
        campaign TEXT NOT NULL, device TEXT NOT NULL, mac TEXT NOT NULL, address TEXT NOT NULL,
        firmware_sha256 TEXT NOT NULL, state TEXT NOT NULL, message TEXT NOT NULL,
        time_ms BIGINT NOT NULL, upload_ms BIGINT NOT NULL, back_ms BIGINT NOT NULL);
    CREATE INDEX campaign_steps_campaign ON campaign_steps(site, campaign, device, id);
    ALTER TABLE campaign_steps ENABLE ROW LEVEL SECURITY;
    CREATE POLICY own_site ON campaign_steps TO vantrel_agent
        USING (site IN (SELECT name FROM sites WHERE agent_role = current_user))
        WITH CHECK (site IN (SELECT name FROM sites WHERE agent_role = current_user));
    CREATE POLICY every_site ON campaign_steps TO vantrel_operator USING (true) WITH CHECK (true);
    GRANT SELECT, INSERT ON campaign_steps TO vantrel_agent, vantrel_operator;
    )",
    // Campaigns queued for a site's agent: the devices and options in `parameters`. Agents get
    // no UPDATE of it (column grants only), so what a job does stays the operator's.
    R"(
    ALTER TABLE queue DROP CONSTRAINT queue_command_check;
    ALTER TABLE queue ADD CONSTRAINT queue_command_check
        CHECK (command IN ('reboot', 'set-ip', 'upload', 'campaign'));
    ALTER TABLE queue ADD COLUMN parameters JSONB;
    ALTER TABLE queue ADD CONSTRAINT queue_campaign_parameters
        CHECK ((command = 'campaign') = (jsonb_typeof(parameters) IS NOT DISTINCT FROM 'object')
               AND (command <> 'campaign' OR firmware_sha256 IS NOT NULL));
    )",
    // A scan's networks once per scan, as ranges of addresses (host order), no longer a text in
    // every sighting (a large block's was past the index's row size): a device's interval spans
    // the scans that searched its network. Older rows are filled in by FillScanNetworks.
    R"(
    ALTER TABLE scans ADD COLUMN heard_nothing BOOLEAN NOT NULL DEFAULT false;
    ALTER TABLE scans ALTER COLUMN scope SET DEFAULT '';
    ALTER TABLE sightings ALTER COLUMN scope SET DEFAULT '';
    ALTER TABLE sightings ADD COLUMN net_first BIGINT NOT NULL DEFAULT 0,
        ADD COLUMN net_last BIGINT NOT NULL DEFAULT 0;
    DROP INDEX sightings_scope;
    DROP INDEX scans_scope;
    CREATE INDEX scans_site ON scans(site, id);
    CREATE TABLE scan_networks(
        scan BIGINT NOT NULL REFERENCES scans(id),
        site TEXT NOT NULL DEFAULT '',
        net_first BIGINT NOT NULL, net_last BIGINT NOT NULL, network TEXT NOT NULL,
        PRIMARY KEY (scan, net_first, net_last));
    ALTER TABLE scan_networks ENABLE ROW LEVEL SECURITY;
    CREATE POLICY own_site ON scan_networks TO vantrel_agent
        USING (site IN (SELECT name FROM sites WHERE agent_role = current_user))
        WITH CHECK (site IN (SELECT name FROM sites WHERE agent_role = current_user));
    CREATE POLICY every_site ON scan_networks TO vantrel_operator USING (true) WITH CHECK (true);
    GRANT SELECT, INSERT ON scan_networks TO vantrel_agent, vantrel_operator;
    )",
};

/// The schema version whose scans name their networks in scan_networks.
constexpr int SCAN_NETWORKS_VERSION = 6;
// Adding a migration and raising POSTGRESQL_STORE_VERSION have to go together, or the build stops
// here. InitPostgresqlStore relies on it: it runs MIGRATIONS[next - 1] for each number up to that
// constant, so a larger constant would read past the array.
static_assert(std::size(MIGRATIONS) == POSTGRESQL_STORE_VERSION);

/// The server's roles, made once per server (roles are not a database's): the agents' group and
/// the operators'. Before the migrations, which grant to them.
constexpr const char* ROLES = R"(
    DO $$
    BEGIN
        IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vantrel_agent') THEN
            CREATE ROLE vantrel_agent NOLOGIN;
        END IF;
        IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'vantrel_operator') THEN
            CREATE ROLE vantrel_operator NOLOGIN;
        END IF;
    EXCEPTION WHEN duplicate_object OR unique_violation THEN
        NULL;  -- another database's init made them at the same moment
    END $$;
)";

/// The server's clock, in milliseconds since 1970: leases are judged by one clock, whatever the
/// agents' clocks say.
#define NOW_MS "(extract(epoch FROM clock_timestamp()) * 1000)::bigint"

/// A queued job's columns in the order Job() reads them ("SELECT " and the list: +7 skips the
/// verb, for a RETURNING).
constexpr const char* JOB_COLUMNS =
    "SELECT q.id, q.site, q.command, q.mac, q.address, q.new_address, q.mask, q.gateway, q.dhcp, "
    "q.firmware_name, q.firmware_size, coalesce(q.firmware_sha256, ''), q.queued_by, q.state, "
    "q.agent_host, q.message, q.queued_ms, q.started_ms, q.ended_ms, "
    "coalesce(q.parameters::text, '')";

/// The advisory lock that orders every run of the migrations, from any host.
constexpr const char* MIGRATION_LOCK = "7455820301";
/// The class of the advisory locks that order the scans of one site's networks.
constexpr const char* SCAN_LOCK_CLASS = "7455";

/// The server takes only valid UTF-8 and no NUL in text; a device may send anything. Such bytes
/// become U+FFFD here rather than lose the whole scan.
std::string ServerText(std::string_view bytes) {
    std::string text;
    text.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        // The high bits of the lead byte give the length of the sequence: 0xC3 >> 5 is 6, so two
        // bytes; 0xE2 >> 4 is 0xE, so three. A continuation byte such as 0x80, or 0xF8 and above,
        // fits no pattern and gets 0, which marks it as unable to start a character.
        std::size_t length = c < 0x80           ? 1
                             : (c >> 5) == 0x6  ? 2
                             : (c >> 4) == 0xE  ? 3
                             : (c >> 3) == 0x1E ? 4
                                                : 0;
        // NUL is well-formed UTF-8 but not allowed in the server's text, hence the test of c. The
        // length is compared with n before the loop reads p[i + k], so a sequence cut off by the
        // end of the input is refused without reading past it.
        bool valid = length > 0 && c != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k) valid = (p[i + k] >> 6) == 0x2;
        if (valid && length > 1) {
            // Overlong forms, surrogates and values past U+10FFFF are no UTF-8 either.
            unsigned value = c & (0x7Fu >> length);
            // Six payload bits come from each following byte. For E2 82 AC the lead gives 2, then
            // (2 << 6) | 2 is 0x82, then (0x82 << 6) | 0x2C is 0x20AC: at least SMALLEST[3] and no
            // surrogate, so it is kept. C0 80 gives 0, below SMALLEST[2], and is refused as
            // overlong.
            for (std::size_t k = 1; k < length; ++k) value = (value << 6) | (p[i + k] & 0x3Fu);
            static constexpr unsigned SMALLEST[] = {0, 0, 0x80, 0x800, 0x10000};
            valid = value >= SMALLEST[length] && value <= 0x10FFFF &&
                    (value < 0xD800 || value > 0xDFFF);
        }
        if (valid) {
            text.append(bytes.substr(i, length));
            i += length;
        } else {
            // One U+FFFD stands for one bad byte, and the scan goes on at the very next byte, so a
            // good character after a broken lead is not lost: C3 41 becomes U+FFFD and then "A".
            // The result can be up to three times as long as the input.
            text += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return text;
}

void AppendJsonString(std::string* json, std::string_view text) {
    static constexpr char HEX[] = "0123456789abcdef";
    *json += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            *json += '\\';
            *json += c;
        } else if (byte < 0x20) {
            *json += "\\u00";
            *json += HEX[byte >> 4];
            *json += HEX[byte & 0xF];
        } else {
            *json += c;
        }
    }
    *json += '"';
}

/// A scan's devices as one JSON array of arrays: one parameter for the whole scan, one round
/// trip for its thousands of rows.
/// Each device's texts, then its `numbers` (the scan before this one of its network, and that
/// network's first and last address).
std::string DevicesJson(std::span<const SeenDevice> devices,
                        std::span<const std::array<std::int64_t, 3>> numbers) {
    // The positions in each inner array are a contract with the SEEN query in RecordScan: 0 to 5
    // are the texts in the order of `fields`, 6 is the previous scan, 7 and 8 are the network's
    // first and last address. `numbers` needs an entry for every device, since both are read at
    // the same index.
    std::string json = "[";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const SeenDevice& device = devices[i];
        if (json.size() > 1) json += ',';
        json += '[';
        const std::string* fields[] = {&device.key,  &device.mac,  &device.address,
                                       &device.name, &device.type, &device.localIp};
        for (const std::string* field : fields) {
            if (field != fields[0]) json += ',';
            AppendJsonString(&json, ServerText(*field));
        }
        for (const std::int64_t number : numbers[i]) json += ',' + std::to_string(number);
        json += ']';
    }
    return json + "]";
}

/// A scan's networks as one JSON array of [first, last, text].
std::string NetworksJson(std::span<const ScanNetwork> networks) {
    // No networks give "[]", from which json_array_elements makes no rows, so the insert that uses
    // it succeeds and adds nothing. The size test puts a comma before each element but the first,
    // as the opening bracket alone has size 1.
    std::string json = "[";
    for (const ScanNetwork& network : networks) {
        if (json.size() > 1) json += ',';
        json += '[' + std::to_string(network.first) + ',' + std::to_string(network.last) + ',';
        AppendJsonString(&json, network.text);
        json += ']';
    }
    return json + "]";
}

using Result = std::unique_ptr<PGresult, decltype(&PQclear)>;

/// The parsed options of a connection string; each entry's keyword and value.
std::vector<std::pair<std::string, std::string>> Options(const std::string& uri,
                                                         std::string* problem) {
    char* error = nullptr;
    // The parser reports what the string itself names and fills in no defaults or environment
    // values. That lets Connect tell a password written in the address from one that libpq finds
    // elsewhere.
    PQconninfoOption* options = PQconninfoParse(uri.c_str(), &error);
    std::vector<std::pair<std::string, std::string>> parsed;
    if (options == nullptr) {
        // libpq's reason names the part it could not read, never a value.
        *problem = "the store's address can't be read";
        // The reason can be null, for instance when memory ran out, so the general sentence is set
        // first and the reason is added to it. The text belongs to libpq and has to go back
        // through PQfreemem.
        if (error != nullptr) {
            std::string reason = error;
            while (!reason.empty() && reason.back() == '\n') reason.pop_back();
            *problem += ": " + reason;
            PQfreemem(error);
        }
        return parsed;
    }
    for (const PQconninfoOption* option = options; option->keyword != nullptr; ++option) {
        // libpq lists every option it knows and leaves the unset ones null. Dropping null and
        // empty values means that an address which sets nothing gives an empty list, and Connect
        // takes that for an address without a server.
        if (option->val != nullptr && *option->val != '\0') {
            parsed.emplace_back(option->keyword, option->val);
        }
    }
    PQconninfoFree(options);
    return parsed;
}

/// The URI as messages may show it: no password, whatever the user gave.
std::string SafeUri(const std::vector<std::pair<std::string, std::string>>& options) {
    std::string user, host, port, dbname, query;
    for (const auto& [keyword, value] : options) {
        if (keyword == "user") {
            user = value;
        } else if (keyword == "host" || keyword == "hostaddr") {
            // host and hostaddr can both be set; the one that comes first in libpq's list is shown
            // and the other is left out.
            if (host.empty()) host = value;
        } else if (keyword == "port") {
            port = value;
        } else if (keyword == "dbname") {
            dbname = value;
        } else if (keyword == "service" || keyword == "sslmode") {
            query += (query.empty() ? "?" : "&") + keyword + "=" + value;
        }
    }
    std::string uri = "postgresql://" + (user.empty() ? "" : user + "@");
    // A host that is a socket directory contains slashes, which would end the host part of a URI.
    // /tmp is therefore shown as %2Ftmp, the form in which libpq accepts it in an address.
    for (const char c : host) uri += c == '/' ? std::string("%2F") : std::string(1, c);
    if (!port.empty()) uri += ":" + port;
    return uri + "/" + dbname + query;
}

// Owns one libpq connection and keeps the reason of the latest failure. Run, RunBytes and
// RunScript report failure by a null result or false and store the server's text in m_error;
// Failed then hands it to the caller with the store's address in front. It has no lock of its own,
// so threads that share one have to take turns, as PostgresqlStore does with its mutex.
class Connection {
  public:
    // Takes over `conn`, whether or not the connecting succeeded: a failed PGconn still holds the
    // reason and still has to be released by PQfinish.
    Connection(PGconn* conn, std::string where) : m_conn(conn), m_where(std::move(where)) {}
    ~Connection() { PQfinish(m_conn); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    const std::string& Where() const { return m_where; }

    /// Runs `sql` with `params` bound as text; nullptr when the server refused it, with the
    /// reason for Failed().
    Result Run(const char* sql, std::initializer_list<std::string> params = {}) {
        // Parameter number 0 matches no position, as they count from 1, so everything is sent as
        // text. The statement goes out by the extended protocol, which takes a single statement
        // per call; scripts with several need RunScript.
        return RunBytes(sql, std::vector<std::string>(params), 0, false);
    }
    /// As Run, with parameter `binaryParam` (1-based; 0 for none) sent as bytes and, with
    /// `binaryResult`, the rows' values as bytes: a firmware file travels as itself.
    Result RunBytes(const char* sql, const std::vector<std::string>& params, int binaryParam,
                    bool binaryResult) {
        // A connection already known to be broken is made anew before the statement goes out. A
        // statement that itself meets the break fails and is not repeated, because it may have
        // taken effect on the server. The flag lets WaitForJob see that its LISTEN belonged to the
        // old session.
        if (PQstatus(m_conn) != CONNECTION_OK) {
            PQreset(m_conn);
            m_reconnected = true;
        }
        std::vector<std::string> texts;
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        texts.reserve(params.size());
        // The parameter sent as bytes must not pass through ServerText, which would replace
        // whatever is not UTF-8. QueueJob passes 3 for the firmware's content: at i = 2 the
        // comparison holds, so the bytes stay as they are and get format 1.
        for (std::size_t i = 0; i < params.size(); ++i) {
            const bool bytes = static_cast<int>(i) + 1 == binaryParam;
            texts.push_back(bytes ? params[i] : ServerText(params[i]));
            formats.push_back(bytes ? 1 : 0);
        }
        // The pointers are taken in a second loop, once `texts` has its final content, so that no
        // string moves after its address was taken. libpq uses the length for the binary parameter
        // and reads the text ones up to their NUL; ServerText has left no NUL inside them.
        for (const std::string& text : texts) {
            values.push_back(text.data());
            lengths.push_back(static_cast<int>(text.size()));
        }
        // No parameter types are given, so the server infers each from its place in the SQL. Where
        // the place does not settle it, the statements cast, as in $3::json or $1::bigint.
        Result result(
            PQexecParams(m_conn, sql, static_cast<int>(values.size()), nullptr, values.data(),
                         lengths.data(), formats.data(), binaryResult ? 1 : 0),
            &PQclear);
        const ExecStatusType status = PQresultStatus(result.get());
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            // A null result means that libpq could not even make one, and then the reason is with
            // the connection rather than the result. PQresultStatus takes a null result as a fatal
            // error, so that case arrives here too.
            m_error = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(m_conn);
            return Result(nullptr, &PQclear);
        }
        return result;
    }
    /// Waits up to `timeoutMs` for a notification on a channel this connection listens to.
    bool AwaitNotification(int timeoutMs) {
        // Takes out every notification that has arrived, so several announcements count as one
        // wake-up and none is left to end a later wait early. PQnotifies hands over ownership,
        // hence PQfreemem.
        const auto pending = [this] {
            bool any = false;
            while (PGnotify* notice = PQnotifies(m_conn)) {
                any = true;
                PQfreemem(notice);
            }
            return any;
        };
        // An announcement may have arrived together with the answer to an earlier statement and
        // already sit in libpq's buffer. The socket would then show nothing to read and poll would
        // sleep through it, so the buffer is looked at before waiting.
        if (PQconsumeInput(m_conn) == 1 && pending()) return true;
        pollfd socket{PQsocket(m_conn), POLLIN, 0};
        // A timeout, an interrupted wait and a closed connection (descriptor -1) all end as false,
        // like a wait in which nothing was announced. Input that is no notification also ends the
        // wait early with false, so false does not mean that the whole time has passed.
        if (socket.fd < 0 || poll(&socket, 1, timeoutMs) <= 0) return false;
        return PQconsumeInput(m_conn) == 1 && pending();
    }
    /// Statements without values, several at once (the migrations).
    bool RunScript(const char* sql) {
        // PQexec accepts several statements separated by semicolons but no bound values. It stops
        // at the first error and returns that result, otherwise the last statement's, so one
        // status covers the script. Values that go into such a script have to be quoted by
        // QuotedIdentifier or QuotedLiteral.
        Result result(PQexec(m_conn, sql), &PQclear);
        if (PQresultStatus(result.get()) == PGRES_COMMAND_OK ||
            PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
            return true;
        }
        m_error = result ? PQresultErrorMessage(result.get()) : PQerrorMessage(m_conn);
        return false;
    }
    // The outcome is dropped and m_error stays untouched, so the reason for the failure that led
    // here is still there for Failed. With no transaction open the server merely warns.
    void Rollback() { Result ignored(PQexec(m_conn, "ROLLBACK"), &PQclear); }

    // Returns false so that a caller can report and leave in one statement, as in `return
    // m_db->Failed(problem)`. It speaks of the latest failure, so it belongs right after the call
    // that failed.
    bool Failed(std::string* problem) const {
        *problem = m_where + ": " + Clean(m_error);
        return false;
    }
    /// A reason from libpq, on one line and without the password it was given by a service
    /// file or ~/.pgpass, should a message ever quote it.
    std::string Clean(std::string text) const {
        const char* password = PQpass(m_conn);
        if (password != nullptr && *password != '\0') {
            const std::string secret = password;
            for (std::size_t at = text.find(secret); at != std::string::npos;
                 at = text.find(secret, at)) {
                text.replace(at, secret.size(), "***");
            }
        }
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // libpq indents its hints on a line of their own: one line, single spaces.
        std::string line;
        // A run of spaces, tabs and line feeds becomes one space, and leading ones vanish because
        // `line` is still empty: "refused\n\tIs it running" becomes "refused Is it running".
        for (const char c : text) {
            const bool space = c == '\n' || c == '\t' || c == ' ';
            if (!space || (!line.empty() && line.back() != ' ')) line += space ? ' ' : c;
        }
        text = std::move(line);
        if (text.starts_with("ERROR:  ")) text.erase(0, 8);
        return text;
    }
    /// `name` quoted for SQL as an identifier or a literal, by libpq; empty on an error.
    std::string QuotedIdentifier(const std::string& name) { return Quoted(name, true); }
    std::string QuotedLiteral(const std::string& text) { return Quoted(text, false); }
    // For a failed connection, where no statement has run and m_error is empty: the reason is then
    // with the PGconn alone.
    std::string ConnectionError() const { return Clean(PQerrorMessage(m_conn)); }
    bool Connected() const { return PQstatus(m_conn) == CONNECTION_OK; }
    /// Whether the connection was made anew since the last call: a new one listens to nothing.
    bool Reconnected() { return std::exchange(m_reconnected, false); }
    /// The server's notices ("already exists, skipping") are for its log, not for our users'
    /// terminals: libpq would print them on stderr.
    void Quiet() {
        PQsetNoticeProcessor(
            m_conn, [](void*, const char*) {}, nullptr);
    }

  private:
    // libpq's result includes the surrounding quotes, so even an empty name gives two characters
    // and an empty return can only mean failure. m_error is then set for Failed.
    std::string Quoted(const std::string& text, bool identifier) {
        char* quoted = identifier ? PQescapeIdentifier(m_conn, text.c_str(), text.size())
                                  : PQescapeLiteral(m_conn, text.c_str(), text.size());
        if (quoted == nullptr) {
            m_error = PQerrorMessage(m_conn);
            return {};
        }
        std::string result = quoted;
        PQfreemem(quoted);
        return result;
    }

    PGconn* m_conn;
    // Set by RunBytes when it resets the connection, and cleared by the call to Reconnected that
    // reports it.
    bool m_reconnected = false;
    std::string m_where;
    std::string m_error;
};

// Copies by PQgetlength rather than up to a NUL, so a value fetched as bytes, such as a firmware's
// content, arrives whole. SQL NULL reads as an empty string; callers that must tell the two apart
// ask PQgetisnull.
std::string Text(const PGresult* result, int row, int column) {
    return std::string(PQgetvalue(result, row, column),
                       static_cast<std::size_t>(PQgetlength(result, row, column)));
}
// Works on results fetched as text, not as bytes. SQL NULL comes as an empty string and reads as
// 0, so columns where that matters are tested with PQgetisnull first.
std::int64_t Int(const PGresult* result, int row, int column) {
    return std::strtoll(PQgetvalue(result, row, column), nullptr, 10);
}

/// Connects to `uri`, refusing one that carries a password: it would show in the process list
/// and in shells' histories. nullptr with the reason.
std::unique_ptr<Connection> Connect(const std::string& uri, std::string* problem) {
    const auto options = Options(uri, problem);
    // Options has set the problem when the address could not be read; when it could but set
    // nothing, the problem is still empty and the sentence is chosen here. This relies on the
    // caller handing in a cleared `problem`, as the functions that open a store do.
    if (options.empty()) {
        if (problem->empty()) *problem = "the store's address names no server";
        return nullptr;
    }
    const std::string where = SafeUri(options);
    // The test runs on the parsed options, before anything is sent, so it finds a password in
    // either spelling of an address: between user and host, or as a password parameter. The
    // message is built on `where`, which SafeUri made without it.
    for (const auto& [keyword, value] : options) {
        if (keyword == "password") {
            *problem = where +
                       ": a password in the store's address is refused (others can read command "
                       "lines): keep it in ~/.pgpass, the file PGPASSFILE names or a service file";
            return nullptr;
        }
    }
    // With the last argument of PQconnectdbParams at 1, libpq expands the dbname entry as a whole
    // connection string, so the address goes in as the user gave it. The fallback name applies
    // when the address and environment name no application.
    const char* keywords[] = {"dbname", "fallback_application_name", nullptr};
    const char* values[] = {uri.c_str(), "vantrel", nullptr};
    auto connection = std::make_unique<Connection>(PQconnectdbParams(keywords, values, 1), where);
    if (!connection->Connected()) {
        *problem = where + ": " + connection->ConnectionError();
        return nullptr;
    }
    connection->Quiet();
    // ServerText produces UTF-8, so the session is told to read what we send, and to send what we
    // read, in that encoding, whatever the database or the environment prefers.
    Result ignored = connection->Run("SET client_encoding = 'UTF8'");
    return connection;
}

// Adds a scan's networks in one statement, for RecordScan and for the migration alike. The scan's
// row has to exist already, because scan_networks refers to it, and no range may appear twice for
// one scan: (scan, net_first, net_last) is the primary key. No networks is a success that adds
// nothing.
bool InsertScanNetworks(Connection& db, const std::string& scanId, const std::string& site,
                        std::span<const ScanNetwork> networks) {
    return static_cast<bool>(
        db.Run("INSERT INTO scan_networks(scan, site, net_first, net_last, network) SELECT $1, $2, "
               "(n->>0)::bigint, (n->>1)::bigint, n->>2 FROM json_array_elements($3::json) n",
               {scanId, site, NetworksJson(networks)}));
}

/// The scans of an older store named every interface's own address and every address asked, and
/// each sighting carried them all: each scan's networks into scan_networks, each sighting's
/// network from its first scan's, the long texts dropped.
bool FillScanNetworks(Connection& db) {
    // Runs inside the transaction of InitPostgresqlStore, right after the migration that makes
    // scan_networks, so a failure here takes the new tables back as well. False leaves the reason
    // in `db` for the caller to report.
    const Result scans = db.Run("SELECT id, interfaces, targets, site FROM scans");
    if (!scans) return false;
    std::map<std::int64_t, std::vector<ScanNetwork>> networksOf;
    for (int row = 0; row < PQntuples(scans.get()); ++row) {
        const PGresult* r = scans.get();
        const std::vector<std::string> own = SplitTexts(Text(r, row, 1));
        const std::vector<std::string> asked = SplitTexts(Text(r, row, 2));
        // Kept for the second half of the work: every sighting below looks up the networks of its
        // first scan here instead of asking the server again.
        const std::vector<ScanNetwork>& networks = networksOf[Int(r, row, 0)] =
            SearchedNetworks(own, asked);
        // ScanNetworksOf is called once with the interfaces alone and once with the targets alone,
        // so that each column keeps its own part, now as networks instead of single addresses.
        // RecordScan writes the two columns in the same way.
        if (!InsertScanNetworks(db, Text(r, row, 0), Text(r, row, 3), networks) ||
            !db.Run("UPDATE scans SET scope = '', interfaces = $2, targets = $3 WHERE id = $1",
                    {Text(r, row, 0), NetworkTexts(ScanNetworksOf(own, {})),
                     NetworkTexts(ScanNetworksOf({}, asked))})) {
            return false;
        }
    }
    const Result rows = db.Run("SELECT id, address, local_ip, first_scan FROM sightings");
    if (!rows) return false;
    std::string json = "[";
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        // first_scan refers to scans(id) and all scans were read above, so the lookup finds an
        // entry. The array element is [sighting, first, last], for example
        // [17,167772160,167772415], and the update below reads it by these positions.
        const PGresult* r = rows.get();
        const ScanNetwork network =
            DeviceNetwork(networksOf[Int(r, row, 3)], Text(r, row, 1), Text(r, row, 2));
        json += (json.size() > 1 ? ",[" : "[") + Text(r, row, 0) + ',' +
                std::to_string(network.first) + ',' + std::to_string(network.last) + ']';
    }
    json += ']';
    // One statement updates all sightings from one JSON parameter, which spares a round trip per
    // row. The second statement depends on nothing written by the first, but both have to succeed
    // for the migration to go on.
    return db.Run(
               "UPDATE sightings s SET scope = '', net_first = (u->>1)::bigint, net_last = "
               "(u->>2)::bigint FROM json_array_elements($1::json) u WHERE s.id = "
               "(u->>0)::bigint",
               {json}) &&
           // An older scan that saw nothing after others had seen devices could not hear.
           db.Run(
               "UPDATE scans c SET heard_nothing = true WHERE devices = 0 AND EXISTS (SELECT 1 "
               "FROM sightings s WHERE s.first_scan < c.id AND s.site = c.site)");
}

// Keeps the store behind a single connection. The public methods that reach the database take
// m_mutex first; the private helpers expect it to be held and must not lock it again, since
// std::mutex is not recursive. Where and ReadOnly take no lock, so Where can be used in messages
// while it is held. A failure shows in the return value with the reason in *problem; success
// mostly leaves *problem as it was, so a caller that tells an empty answer from a failure has to
// clear it first.
class PostgresqlStore : public Store {
  public:
    PostgresqlStore(std::unique_ptr<Connection> connection, bool readOnly)
        : m_db(std::move(connection)), m_readOnly(readOnly) {}

    std::string Where() const override { return m_db->Where(); }
    bool ReadOnly() const override { return m_readOnly; }

    // Writes the scan, its networks and its sightings in one transaction: readers see all of it or
    // nothing. From BEGIN on, a failure has to leave through RolledBack, or the connection would
    // stay in an aborted transaction that refuses the next caller's statements.
    bool RecordScan(const ScanRecord& scan, std::span<const SeenDevice> seen,
                    std::string* problem) override {
        std::lock_guard lock(m_mutex);
        if (!Writable(problem)) return false;
        const std::vector<SeenDevice> devices = DistinctSeenDevices(seen);
        const std::vector<ScanNetwork> networks = SearchedNetworks(scan.interfaces, scan.targets);
        if (!m_db->Run("BEGIN")) return m_db->Failed(problem);
        // One site's scans one after the other, each taking its number inside the lock: an
        // interval then never spans a scan that committed out of order.
        if (!m_db->Run("SELECT pg_advisory_xact_lock($1::integer, hashtext($2))",
                       {SCAN_LOCK_CLASS, scan.site})) {
            return RolledBack(problem);
        }
        bool heardNothing = false;
        // Asked just when no device answered; one answer is enough to show that the scan could
        // hear. The loop stops at the first network with a known sighting. An empty scan of
        // networks where nothing was seen before is an ordinary scan, not a deaf one.
        for (std::size_t i = 0; devices.empty() && !heardNothing && i < networks.size(); ++i) {
            // Looks for sightings whose network lies wholly inside the one searched: with
            // addresses 0 to 255 searched, a sighting in 0 to 127 counts, one in 0 to 511 does
            // not.
            const Result any = m_db->Run(
                "SELECT 1 FROM sightings WHERE site = $1 AND net_first >= $2 AND net_last <= $3 "
                "LIMIT 1",
                {scan.site, std::to_string(networks[i].first), std::to_string(networks[i].last)});
            if (!any) return RolledBack(problem);
            heardNothing = PQntuples(any.get()) > 0;
        }
        const Result inserted = m_db->Run(
            "INSERT INTO scans(site, started_ms, ended_ms, program, \"user\", host, interfaces, "
            "targets, seconds, devices, heard_nothing) "
            "VALUES ($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11) RETURNING id",
            {scan.site, std::to_string(scan.startedMs), std::to_string(scan.endedMs), scan.program,
             scan.user, scan.host, NetworkTexts(ScanNetworksOf(scan.interfaces, {})),
             NetworkTexts(ScanNetworksOf({}, scan.targets)), std::to_string(scan.seconds),
             std::to_string(DeviceCount(devices)), heardNothing ? "true" : "false"});
        if (!inserted) return RolledBack(problem);
        // The number comes from the identity column while the site's advisory lock is held, so for
        // one site a higher id also means a later commit. The interval logic below compares ids on
        // that ground.
        const std::string id = Text(inserted.get(), 0, 0);
        // Comes before the early commit for a scan that heard nothing, so such a scan is on record
        // with its networks too; the queries for an earlier scan leave it out by its heard_nothing
        // mark.
        if (!InsertNetworks(id, scan.site, networks)) return RolledBack(problem);
        // A scan that heard nothing where devices answered before is no fact about them: it
        // neither ends nor starts anyone's interval.
        if (heardNothing) return m_db->Run("COMMIT") || RolledBack(problem);
        // Per network a device answered in, the scan before this one that searched it: a device
        // seen unchanged there grows its row, one missed by it starts a new one.
        std::map<std::pair<std::uint32_t, std::uint32_t>, std::int64_t> previousOf;
        std::vector<std::array<std::int64_t, 3>> numbers;
        numbers.reserve(devices.size());
        for (const SeenDevice& device : devices) {
            const ScanNetwork network = DeviceNetwork(networks, device.address, device.localIp);
            // The server is asked once per network, not per device: try_emplace reports whether
            // the network is new here. The -1 stays when no earlier scan covered the network, and
            // since ids start at 1 it matches no last_scan, so those devices get new rows.
            const auto [at, added] = previousOf.try_emplace({network.first, network.last}, -1);
            if (added) {
                // The earlier scan has to cover the device's whole network, first at or below and
                // last at or above. If 10 to 20 is the network, a scan of 0 to 255 counts but one
                // of 15 to 255 does not, as it could have missed the device without that meaning
                // anything.
                const Result previous = m_db->Run(
                    "SELECT n.scan FROM scan_networks n JOIN scans s ON s.id = n.scan WHERE "
                    "n.scan < $1 AND n.net_first <= $2 AND n.net_last >= $3 AND n.site = $4 AND "
                    "NOT s.heard_nothing ORDER BY n.scan DESC LIMIT 1",
                    {id, std::to_string(network.first), std::to_string(network.last), scan.site});
                if (!previous) return RolledBack(problem);
                if (PQntuples(previous.get()) > 0) at->second = Int(previous.get(), 0, 0);
            }
            // Pushed in the order of `devices`, one entry each, because DevicesJson pairs the two
            // by index.
            numbers.push_back({at->second, network.first, network.last});
        }
        const std::string json = DevicesJson(devices, numbers);
        // Unpacks the array built by DevicesJson into columns; the numbers behind ->> are its
        // positions. It takes the JSON as $2, so both statements that use it have to bind their
        // parameters in the same order: scan id, JSON, site.
        constexpr const char* SEEN =
            "(SELECT d->>0 AS device, d->>1 AS mac, d->>2 AS address, d->>3 AS name, "
            "d->>4 AS type, d->>5 AS local_ip, (d->>6)::bigint AS previous, "
            "(d->>7)::bigint AS net_first, (d->>8)::bigint AS net_last "
            "FROM json_array_elements($2::json) d) n";
        // What makes a sighting unchanged. A difference in one of these columns ends the interval
        // and starts another, so a new name or address shows up as a new row in the device's
        // history. The columns are NOT NULL, so plain equality is enough.
        constexpr const char* SAME =
            "s.address = n.address AND s.name = n.name AND s.type = n.type AND "
            "s.local_ip = n.local_ip AND s.mac = n.mac";
        // Grows the intervals that reach the previous scan of the network. In scan 12 with
        // previous 11, an unchanged row 8..11 becomes 8..12; a row 5..9, missed by scan 11, is
        // left as it ended. It sets last_scan alone, the one column of a sighting that the agents'
        // and operators' roles may update.
        const std::string extend = std::string("UPDATE sightings s SET last_scan = $1 FROM ") +
                                   SEEN +
                                   " WHERE s.site = $3 AND s.device = n.device AND "
                                   "s.last_scan = n.previous AND " +
                                   SAME;
        // Adds a row n..n for each device that the update did not extend, recognised by the lack
        // of an equal row that already ends at this scan. It therefore has to run after the
        // update: run first, it would add a second row for every unchanged device.
        const std::string insert =
            std::string(
                "INSERT INTO sightings(site, device, mac, address, name, type, local_ip, "
                "first_scan, last_scan, net_first, net_last) SELECT $3, n.device, n.mac, "
                "n.address, n.name, n.type, n.local_ip, $1, $1, n.net_first, n.net_last FROM ") +
            SEEN +
            " WHERE NOT EXISTS (SELECT 1 FROM sightings s WHERE s.site = $3 AND "
            "s.device = n.device AND s.last_scan = $1 AND " +
            SAME + ")";
        if (!m_db->Run(extend.c_str(), {id, json, scan.site}) ||
            !m_db->Run(insert.c_str(), {id, json, scan.site}) || !m_db->Run("COMMIT")) {
            return RolledBack(problem);
        }
        return true;
    }

    // A single statement is its own transaction, so there is no BEGIN and nothing to roll back;
    // Failed is enough. Numbers and booleans go as text, and the server converts them to the
    // columns' types.
    bool RecordJob(const JobRecord& job, std::string* problem) override {
        std::lock_guard lock(m_mutex);
        if (!Writable(problem)) return false;
        if (!m_db->Run(
                "INSERT INTO jobs(site, time_ms, program, \"user\", host, command, mac, "
                "address, new_address, mask, gateway, dhcp, firmware_name, "
                "firmware_size, firmware_sha256, result, message, duration_ms) VALUES "
                "($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11,$12,$13,$14,$15,$16,$17,$18)",
                {job.site, std::to_string(job.timeMs), job.program, job.user, job.host, job.command,
                 job.mac, job.address, job.newAddress, job.mask, job.gateway,
                 job.dhcp ? "true" : "false", job.firmwareName, std::to_string(job.firmwareSize),
                 job.firmwareSha256, job.result, job.message, std::to_string(job.durationMs)})) {
            return m_db->Failed(problem);
        }
        return true;
    }

    bool RecordCampaignStep(const CampaignStep& step, std::string* problem) override {
        std::lock_guard lock(m_mutex);
        if (!Writable(problem)) return false;
        if (!m_db->Run("INSERT INTO campaign_steps(site, campaign, device, mac, address, "
                       "firmware_sha256, state, message, time_ms, upload_ms, back_ms) VALUES "
                       "($1,$2,$3,$4,$5,$6,$7,$8,$9,$10,$11)",
                       {step.site, step.campaign, step.key, step.mac, step.address,
                        step.firmwareSha256, step.state, step.message, std::to_string(step.timeMs),
                        std::to_string(step.uploadMs), std::to_string(step.backMs)})) {
            return m_db->Failed(problem);
        }
        return true;
    }

    std::vector<CampaignStep> CampaignState(std::string_view campaign,
                                            std::string* problem) override {
        std::lock_guard lock(m_mutex);
        // Each device's last step; the policies keep an agent to its own site's.
        const Result rows = m_db->Run(
            "SELECT DISTINCT ON (device) site, campaign, device, mac, address, firmware_sha256, "
            "state, message, time_ms, upload_ms, back_ms FROM campaign_steps WHERE campaign = $1 "
            "ORDER BY device, id DESC",
            {std::string(campaign)});
        std::vector<CampaignStep> steps;
        // An empty list stands both for a failure and for a campaign without steps. The difference
        // is in *problem, which is written on failure only.
        if (!rows) {
            m_db->Failed(problem);
            return steps;
        }
        const PGresult* r = rows.get();
        for (int row = 0; row < PQntuples(r); ++row) {
            CampaignStep step;
            step.site = Text(r, row, 0);
            step.campaign = Text(r, row, 1);
            step.key = Text(r, row, 2);
            step.mac = Text(r, row, 3);
            step.address = Text(r, row, 4);
            step.firmwareSha256 = Text(r, row, 5);
            step.state = Text(r, row, 6);
            step.message = Text(r, row, 7);
            step.timeMs = Int(r, row, 8);
            step.uploadMs = Int(r, row, 9);
            step.backMs = Int(r, row, 10);
            steps.push_back(std::move(step));
        }
        return steps;
    }

    std::vector<JournalEntry> Journal(std::int64_t sinceMs, std::string* problem) override {
        std::lock_guard lock(m_mutex);
        // Both halves give the same 13 columns so that UNION ALL can join them. The constant in
        // the 11th, 0 for scans and 1 for jobs, puts a scan before a job of the same millisecond,
        // and the id then settles the rest.
        const Result rows = m_db->Run(
            "SELECT started_ms, program, \"user\", host, 'scan', '', '', CASE WHEN heard_nothing "
            "THEN 'heard nothing' ELSE 'ok' END, '', devices, 0 AS kind, id, site FROM scans "
            "WHERE started_ms >= $1 "
            "UNION ALL SELECT time_ms, program, \"user\", host, command, mac, address, result, "
            "message, NULL, 1, id, site FROM jobs WHERE time_ms >= $1 ORDER BY 1, 11, 12",
            {std::to_string(sinceMs)});
        std::vector<JournalEntry> entries;
        if (!rows) {
            m_db->Failed(problem);
            return entries;
        }
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            const PGresult* r = rows.get();
            JournalEntry entry{Int(r, row, 0),  Text(r, row, 1), Text(r, row, 2), Text(r, row, 3),
                               Text(r, row, 4), Text(r, row, 5), Text(r, row, 6), Text(r, row, 7),
                               Text(r, row, 8), std::nullopt,    Text(r, row, 12)};
            // The device count is NULL in the jobs' half, and that is what tells the two kinds
            // apart here. A job's entry keeps both fields empty, as its id is no scan's number.
            if (!PQgetisnull(r, row, 9)) {
                entry.devices = Int(r, row, 9);
                entry.scanId = Int(r, row, 11);
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    std::vector<InventoryEntry> Inventory(std::string* problem) override {
        std::lock_guard lock(m_mutex);
        // Per device of a site: its latest row and its first sighting; then the last job that
        // named it by MAC or reached an address it held then.
        const Result rows = m_db->Run(
            "WITH latest AS (SELECT DISTINCT ON (s.site, s.device) s.site, s.device, s.mac, "
            "s.name, s.type, s.address, s.local_ip, l.started_ms AS last_ms FROM sightings s "
            "JOIN scans l ON l.id = s.last_scan ORDER BY s.site, s.device, s.last_scan DESC, "
            "s.id DESC), "
            "first AS (SELECT s.site, s.device, min(f.started_ms) AS first_ms FROM sightings s "
            "JOIN scans f ON f.id = s.first_scan GROUP BY s.site, s.device) "
            "SELECT l.device, l.mac, l.name, l.type, l.address, l.local_ip, f.first_ms, "
            "l.last_ms, l.site FROM latest l JOIN first f USING (site, device) "
            "ORDER BY l.device, l.site");
        // In order of time, because the loop below lets a later job overwrite an earlier one; the
        // id decides between jobs of the same millisecond.
        const Result jobs = m_db->Run(
            "SELECT mac, address, site, command, result, time_ms FROM jobs ORDER BY time_ms, id");
        // Narrowed to addresses that some job was sent to without a MAC, the one case in which a
        // device has to be found by the address it held. The spans carry the start times of their
        // first and last scan, to compare with the job's time.
        const Result spans = m_db->Run(
            "SELECT s.site, s.device, s.address, f.started_ms, l.started_ms FROM sightings s "
            "JOIN scans f ON f.id = s.first_scan JOIN scans l ON l.id = s.last_scan WHERE "
            "s.address IN (SELECT address FROM jobs WHERE mac = '')");
        std::vector<InventoryEntry> entries;
        if (!rows || !jobs || !spans) {
            m_db->Failed(problem);
            return entries;
        }
        std::vector<AddressSpan> there;
        for (int row = 0; row < PQntuples(spans.get()); ++row) {
            const PGresult* r = spans.get();
            there.push_back({Text(r, row, 0), Text(r, row, 1), Text(r, row, 2), Int(r, row, 3),
                             Int(r, row, 4)});
        }
        std::map<std::pair<std::string, std::string>, int> lastJob;  // site, device
        for (int row = 0; row < PQntuples(jobs.get()); ++row) {
            const PGresult* r = jobs.get();
            // A job that names a MAC belongs to that device. Without one, AddressHolder gets the
            // job's site, address and time together with the spans, since one address can have
            // belonged to different devices at different times.
            const std::string device =
                Text(r, row, 0).empty()
                    ? AddressHolder(there, Text(r, row, 2), Text(r, row, 1), Int(r, row, 5))
                    : Text(r, row, 0);
            // Keeps the row number within `jobs`, not a copy. The last assignment wins, and with
            // the order of the query that is the device's latest job. A job whose device could not
            // be found is left out.
            if (!device.empty()) lastJob[{Text(r, row, 2), device}] = row;
        }
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            const PGresult* r = rows.get();
            InventoryEntry entry{Text(r, row, 0),
                                 Text(r, row, 1),
                                 Text(r, row, 2),
                                 Text(r, row, 3),
                                 Text(r, row, 4),
                                 Text(r, row, 5),
                                 Int(r, row, 6),
                                 Int(r, row, 7),
                                 "",
                                 "",
                                 Text(r, row, 8)};
            // The key includes the site, so a job at one site does not show up on a device of the
            // same key at another. A device without a job keeps the two empty strings.
            if (const auto last = lastJob.find({entry.site, entry.key}); last != lastJob.end()) {
                entry.lastJob = Text(jobs.get(), last->second, 3);
                entry.lastResult = Text(jobs.get(), last->second, 4);
            }
            entries.push_back(std::move(entry));
        }
        return entries;
    }

    // Works in three steps: the devices meant, their sightings (which also yield the addresses
    // they held), then the jobs that reached them by MAC or by one of those addresses. On failure
    // it returns what it gathered, with *problem set, so a caller has to look at *problem before
    // trusting the history to be complete.
    DeviceHistory History(std::string_view macOrAddress, bool byMac,
                          std::string* problem) override {
        std::lock_guard lock(m_mutex);
        DeviceHistory history;
        const std::string wanted(macOrAddress);
        bool failed = false;
        // A failed query does not end the method. It sets the flag and gives a null result, which
        // the loops below take as no rows; the failure is reported once at the end.
        const auto run = [&](const std::string& sql, std::initializer_list<std::string> params) {
            Result result = m_db->Run(sql.c_str(), params);
            if (!result) failed = true;
            return result;
        };
        std::set<std::string> keys;
        if (byMac) {
            // A MAC is the device key itself, so nothing has to be looked up. An address can stand
            // for several devices over time, and each that was seen there is included.
            keys.insert(wanted);
        } else if (const Result devices =
                       run("SELECT DISTINCT device FROM sightings WHERE address = $1", {wanted})) {
            for (int row = 0; row < PQntuples(devices.get()); ++row)
                keys.insert(Text(devices.get(), row, 0));
        }
        constexpr const char* SPANS =
            "SELECT s.device, s.mac, s.address, s.name, s.type, s.local_ip, f.started_ms, "
            "l.started_ms, s.site FROM sightings s JOIN scans f ON f.id = s.first_scan JOIN scans "
            "l ON l.id = s.last_scan WHERE ";
        std::set<std::string> addresses;
        // The address asked for is searched for jobs even when no sighting mentions it; a job sent
        // to a device that was never seen is then still found.
        if (!byMac) addresses.insert(wanted);
        for (const std::string& key : keys) {
            const Result spans =
                run(std::string(SPANS) + "s.device = $1 ORDER BY s.first_scan, s.id", {key});
            for (int row = 0; spans && row < PQntuples(spans.get()); ++row) {
                const PGresult* r = spans.get();
                history.spans.push_back({Text(r, row, 0), Text(r, row, 1), Text(r, row, 2),
                                         Text(r, row, 3), Text(r, row, 4), Text(r, row, 5),
                                         Int(r, row, 6), Int(r, row, 7), Text(r, row, 8)});
                addresses.insert(history.spans.back().address);
            }
        }
        // The spans were gathered device by device, so they have to be merged by time. The stable
        // sort keeps the query's order, by first scan and id, for spans that began at the same
        // moment.
        std::stable_sort(
            history.spans.begin(), history.spans.end(),
            [](const DeviceSpan& a, const DeviceSpan& b) { return a.firstSeenMs < b.firstSeenMs; });
        constexpr const char* JOB =
            "SELECT time_ms, program, \"user\", host, command, mac, address, new_address, mask, "
            "gateway, dhcp, firmware_name, firmware_size, firmware_sha256, result, message, "
            "duration_ms, site FROM jobs WHERE ";
        // Reads jobs into records, lets `deviceOf` name the device and keeps those that concern
        // this history. A null result, from a failed query, adds nothing.
        const auto take = [&](const Result& jobs,
                              const std::function<std::string(const JobRecord&)>& deviceOf) {
            for (int row = 0; jobs && row < PQntuples(jobs.get()); ++row) {
                const PGresult* r = jobs.get();
                JobRecord job{Int(r, row, 0),   Text(r, row, 1),         Text(r, row, 2),
                              Text(r, row, 3),  Text(r, row, 4),         Text(r, row, 5),
                              Text(r, row, 6),  Text(r, row, 7),         Text(r, row, 8),
                              Text(r, row, 9),  Text(r, row, 10) == "t", Text(r, row, 11),
                              Int(r, row, 12),  Text(r, row, 13),        Text(r, row, 14),
                              Text(r, row, 15), Int(r, row, 16),         Text(r, row, 17),
                              std::string()};
                job.device = deviceOf(job);
                // The first test keeps jobs of the devices asked about and drops those that
                // reached an address while another device held it. The second keeps a job without
                // a known holder when its address is the very one asked for; in a search by MAC
                // such a job proves nothing about the device.
                if (keys.count(job.device) != 0 ||
                    (job.device.empty() && job.address == wanted && !byMac)) {
                    history.jobs.push_back(std::move(job));
                }
            }
        };
        // The jobs that named a device by MAC, and those sent to an address while it held it.
        for (const std::string& key : keys) {
            take(run(std::string(JOB) + "mac = $1", {key}),
                 [](const JobRecord& job) { return job.mac; });
        }
        for (const std::string& address : addresses) {
            // Includes the spans of other devices at this address, not just those in `keys`.
            // Without them AddressHolder could not see that someone else held the address at the
            // time of the job.
            std::vector<AddressSpan> there;
            if (const Result holders = run(std::string(SPANS) + "s.address = $1", {address})) {
                for (int row = 0; row < PQntuples(holders.get()); ++row) {
                    const PGresult* r = holders.get();
                    there.push_back({Text(r, row, 8), Text(r, row, 0), Text(r, row, 2),
                                     Int(r, row, 6), Int(r, row, 7)});
                }
            }
            take(run(std::string(JOB) + "mac = '' AND address = $1", {address}),
                 [&there](const JobRecord& job) {
                     return AddressHolder(there, job.site, job.address, job.timeMs);
                 });
        }
        std::stable_sort(
            history.jobs.begin(), history.jobs.end(),
            [](const JobRecord& a, const JobRecord& b) { return a.timeMs < b.timeMs; });
        // Reported after the remaining queries have run, so the text is that of the latest one to
        // fail.
        if (failed) m_db->Failed(problem);
        return history;
    }

    // Returns a past scan's devices for comparison with a search of the given networks. A positive
    // scanId picks the scan; 0 or less asks for the latest suitable one. nullopt with *problem
    // untouched means there is none to compare with.
    std::optional<PastScan> LastScan(std::span<const std::string> interfaces,
                                     std::span<const std::string> targets, std::string_view site,
                                     std::int64_t scanId, std::string* problem) override {
        std::lock_guard lock(m_mutex);
        const std::vector<ScanNetwork> networks = SearchedNetworks(interfaces, targets);
        std::int64_t id = scanId;
        if (id <= 0) {
            // The site's own last scan that heard a device and searched any of these networks:
            // sites may search networks of the same numbers.
            id = -1;
            for (const ScanNetwork& network : networks) {
                // Here an overlap is enough: with 100 to 200 searched now, a past scan of 150 to
                // 300 qualifies, since 150 <= 200 and 300 >= 100. RecordScan is stricter and asks
                // for a scan that covers the whole network.
                const Result last = m_db->Run(
                    "SELECT n.scan FROM scan_networks n JOIN scans s ON s.id = n.scan WHERE "
                    "n.net_first <= $1 AND n.net_last >= $2 AND n.site = $3 AND "
                    "NOT s.heard_nothing ORDER BY n.scan DESC LIMIT 1",
                    {std::to_string(network.last), std::to_string(network.first),
                     std::string(site)});
                if (!last) {
                    m_db->Failed(problem);
                    return std::nullopt;
                }
                // The highest id over all networks wins, so the result is the most recent scan
                // that touched one of them, even if it touched no other.
                if (PQntuples(last.get()) > 0) id = std::max(id, Int(last.get(), 0, 0));
            }
            if (id < 0) return std::nullopt;
        }
        const std::string number = std::to_string(id);
        // The site is part of the condition, so a number that belongs to another site's scan is
        // answered as not remembered.
        const Result scan = m_db->Run(
            "SELECT id, started_ms, program, \"user\", host, site FROM scans WHERE id = $1 AND "
            "site = $2",
            {number, std::string(site)});
        const Result searched =
            m_db->Run("SELECT net_first, net_last FROM scan_networks WHERE scan = $1", {number});
        // Takes the intervals that contain the scan's number. By number an interval also contains
        // scans that searched other networks, so a row alone does not show that this scan saw the
        // device; the last column is true where the scan is one of the interval's ends, and those
        // it did see.
        const Result rows = m_db->Run(
            "SELECT device, mac, address, name, type, local_ip, net_first, net_last, "
            "first_scan = $2 OR last_scan = $2 FROM sightings WHERE site = $1 AND last_scan >= $2 "
            "AND first_scan <= $2 ORDER BY id",
            {std::string(site), number});
        if (!scan || !searched || !rows) {
            m_db->Failed(problem);
            return std::nullopt;
        }
        if (PQntuples(scan.get()) == 0) {
            // A number the user gave deserves a message when it is not found. For a number found
            // by the search above, the scan can only have gone in between, and that is treated as
            // having none.
            if (scanId > 0) {
                *problem = "no scan " + std::to_string(scanId) + " is remembered in " + Where();
            }
            return std::nullopt;
        }
        const PGresult* s = scan.get();
        PastScan past{Int(s, 0, 0),
                      Int(s, 0, 1),
                      Text(s, 0, 2),
                      Text(s, 0, 3),
                      Text(s, 0, 4),
                      Text(s, 0, 5),
                      {}};
        std::vector<ScanNetwork> own;
        for (int row = 0; row < PQntuples(searched.get()); ++row) {
            own.push_back({static_cast<std::uint32_t>(Int(searched.get(), row, 0)),
                           static_cast<std::uint32_t>(Int(searched.get(), row, 1)), ""});
        }
        std::vector<SeenDevice> seen;
        for (int row = 0; row < PQntuples(rows.get()); ++row) {
            const PGresult* r = rows.get();
            const ScanNetwork network{static_cast<std::uint32_t>(Int(r, row, 6)),
                                      static_cast<std::uint32_t>(Int(r, row, 7)), ""};
            // Hands over the past scan's networks, the present ones, the device's own and whether
            // the scan is an end of its interval; a device refused here takes no part in the
            // comparison.
            if (!ComparedDevice(own, networks, network, Text(r, row, 8) == "t")) continue;
            seen.push_back({Text(r, row, 0), Text(r, row, 1), Text(r, row, 2), Text(r, row, 3),
                            Text(r, row, 4), Text(r, row, 5)});
        }
        past.devices = DistinctSeenDevices(seen);
        return past;
    }

    // Removes the scans numbered below the first one that started at or after beforeMs, with what
    // hangs on them, and the jobs older than beforeMs. The agents' and operators' roles are
    // granted no DELETE by the migrations, so this is for the tables' owner.
    bool Prune(std::int64_t beforeMs, std::string* done, std::string* problem) override {
        std::lock_guard lock(m_mutex);
        if (!Writable(problem)) return false;
        const std::string before = std::to_string(beforeMs);
        // The number of the first scan to keep. When no scan is young enough, the query gives the
        // highest id plus one, so every scan goes; in an empty table it gives 1. It is an
        // aggregate and returns one row in each case, which the statements after it read without a
        // check.
        Result first(nullptr, &PQclear);
        // The statements go from the referring tables to `scans`, or the foreign keys would refuse
        // the deletion. With the cut at scan 4, a sighting 2..3 is deleted, while one of 2..5 gets
        // as its first scan the earliest from 4 to 5 that covered its network and heard something,
        // or else its last scan.
        Result sightings(nullptr, &PQclear), scans(nullptr, &PQclear), jobs(nullptr, &PQclear);
        // Every site's scans wait meanwhile: none is numbered across the cut.
        const bool ok =
            m_db->Run("BEGIN") && m_db->Run("LOCK TABLE scans IN EXCLUSIVE MODE") &&
            (first = m_db->Run("SELECT coalesce(min(id), (SELECT coalesce(max(id), 0) + 1 FROM "
                               "scans)) FROM scans WHERE started_ms >= $1",
                               {before})) &&
            (sightings = m_db->Run("DELETE FROM sightings WHERE last_scan < $1",
                                   {Text(first.get(), 0, 0)})) &&
            m_db->Run(
                "UPDATE sightings g SET first_scan = coalesce((SELECT min(n.scan) FROM "
                "scan_networks n JOIN scans s ON s.id = n.scan WHERE n.scan >= $1 AND "
                "n.net_first <= g.net_first AND n.net_last >= g.net_last AND n.site = "
                "g.site AND NOT s.heard_nothing AND n.scan <= g.last_scan), g.last_scan) "
                "WHERE g.first_scan < $1",
                {Text(first.get(), 0, 0)}) &&
            m_db->Run("DELETE FROM scan_networks WHERE scan < $1", {Text(first.get(), 0, 0)}) &&
            (scans = m_db->Run("DELETE FROM scans WHERE id < $1", {Text(first.get(), 0, 0)})) &&
            (jobs = m_db->Run("DELETE FROM jobs WHERE time_ms < $1", {before})) &&
            m_db->Run("COMMIT");
        if (!ok) return RolledBack(problem);
        // The server gives the number of rows a DELETE removed as text in its command tag. The
        // three results are kept beyond the commit for this.
        const auto changed = [](const Result& result) {
            return std::strtoll(PQcmdTuples(result.get()), nullptr, 10);
        };
        *done = Where() + ": " + PrunedText(changed(scans), changed(sightings), changed(jobs));
        return true;
    }

    // Puts a job in its site's queue and returns its number, or 0 on failure, which no job has, as
    // the identity column starts at 1. The insert fires the trigger that notifies the site's
    // channel, and the server delivers that at the commit.
    std::int64_t QueueJob(const QueuedJob& job, std::string_view firmware,
                          std::string* problem) override {
        std::lock_guard lock(m_mutex);
        if (!Writable(problem)) return 0;
        const bool upload = job.command == "upload" || job.command == "campaign";
        // Checked before the transaction so that an oversized file is refused with a clear
        // sentence and without being sent. The firmware table has its own limit on the size, so
        // raising this one alone is not enough.
        if (upload && static_cast<std::int64_t>(firmware.size()) > MAX_QUEUED_FIRMWARE_BYTES) {
            *problem = "a queued " + job.command + " carries at most 64 MiB of firmware";
            return 0;
        }
        Result queued(nullptr, &PQclear);
        // The firmware goes first because the queue's row refers to its digest. A file already
        // there is reused through ON CONFLICT. A job without firmware binds an empty digest, which
        // nullif makes NULL, as the foreign key would look for an empty string, and a size of -1.
        // Empty parameters become NULL too, as '' is no valid JSONB.
        const bool ok =
            m_db->Run("BEGIN") &&
            (!upload ||
             m_db->RunBytes(
                 "INSERT INTO firmware(sha256, size, content) VALUES ($1, $2, $3) "
                 "ON CONFLICT (sha256) DO NOTHING",
                 {job.firmwareSha256, std::to_string(firmware.size()), std::string(firmware)}, 3,
                 false)) &&
            (queued = m_db->Run(
                 "INSERT INTO queue(site, command, mac, address, new_address, mask, gateway, "
                 "dhcp, firmware_name, firmware_size, firmware_sha256, queued_ms, queued_by, "
                 "parameters) "
                 "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, nullif($11, ''), " NOW_MS
                 ", $12, nullif($13, '')::jsonb) RETURNING id",
                 {job.site, job.command, job.mac, job.address, job.newAddress, job.mask,
                  job.gateway, job.dhcp ? "true" : "false", job.firmwareName,
                  std::to_string(upload ? static_cast<std::int64_t>(firmware.size()) : -1),
                  upload ? job.firmwareSha256 : "", job.queuedBy, job.parameters})) &&
            m_db->Run("COMMIT");
        if (!ok) {
            RolledBack(problem);
            return 0;
        }
        return Int(queued.get(), 0, 0);
    }

    // Lists the newest jobs first, at most `limit` of them, for one site or, with an empty site,
    // for all that the role may see.
    std::vector<QueuedJob> QueuedJobs(std::string_view site, int limit,
                                      std::string* problem) override {
        std::lock_guard lock(m_mutex);
        std::vector<QueuedJob> jobs;
        // Run before reading, so that a job whose agent has gone quiet is listed as interrupted
        // and not as running.
        if (!InterruptExpired(problem)) return jobs;
        const std::string sql = std::string(JOB_COLUMNS) +
                                " FROM queue q WHERE ($1 = '' OR site = $1) ORDER BY id DESC "
                                "LIMIT $2";
        const Result rows = m_db->Run(sql.c_str(), {std::string(site), std::to_string(limit)});
        if (!rows) {
            m_db->Failed(problem);
            return jobs;
        }
        for (int row = 0; row < PQntuples(rows.get()); ++row) jobs.push_back(Job(rows.get(), row));
        return jobs;
    }

    // Moves the oldest waiting job of the site to running and returns it, in one statement, so no
    // second agent can get the same job between the choice and the change. The lease ends
    // leaseSeconds after the server's present time: 60 gives now + 60000 ms. It has to be extended
    // by RenewLease before then, or the job is marked interrupted.
    std::optional<QueuedJob> TakeJob(std::string_view site, std::string_view agentHost,
                                     int leaseSeconds, std::string* problem) override {
        std::lock_guard lock(m_mutex);
        if (!InterruptExpired(problem)) return std::nullopt;
        // SKIP LOCKED: an agent of the same site taking a job at this moment has it; this one
        // takes the next, or none.
        const std::string sql =
            std::string(
                "WITH next AS (SELECT id FROM queue WHERE site = $1 AND state = "
                "'queued' ORDER BY id LIMIT 1 FOR UPDATE SKIP LOCKED) "
                "UPDATE queue q SET state = 'running', agent_host = $2, started_ms = ") +
            NOW_MS + ", lease_until_ms = " + NOW_MS +
            " + $3::bigint * 1000 FROM next WHERE q.id = next.id RETURNING " + (JOB_COLUMNS + 7);
        const Result rows = m_db->Run(
            sql.c_str(), {std::string(site), std::string(agentHost), std::to_string(leaseSeconds)});
        if (!rows) {
            m_db->Failed(problem);
            return std::nullopt;
        }
        // No row means that nothing is waiting, or that what waits is being taken by another
        // agent. *problem stays untouched, which tells this from a failure.
        if (PQntuples(rows.get()) == 0) return std::nullopt;
        return Job(rows.get(), 0);
    }

    bool RenewLease(std::int64_t id, int leaseSeconds, std::string* problem) override {
        std::lock_guard lock(m_mutex);
        // The new end counts from the server's present time and is not added to the old one, so
        // renewing early gains nothing and a late renewal still works as long as nobody has marked
        // the job interrupted.
        const Result renewed =
            m_db->Run((std::string("UPDATE queue SET lease_until_ms = ") + NOW_MS +
                       " + $2::bigint * 1000 WHERE id = $1 AND state = 'running' RETURNING id")
                          .c_str(),
                      {std::to_string(id), std::to_string(leaseSeconds)});
        if (!renewed) return m_db->Failed(problem);
        // No row came back, so the job is finished, interrupted or not visible to this role. The
        // agent learns here that it no longer holds the job.
        if (PQntuples(renewed.get()) == 0) {
            *problem = "job " + std::to_string(id) + " is no longer running";
            return false;
        }
        return true;
    }

    // Ends a running job with the given state and message. The state has to be one of those the
    // queue's CHECK lists, otherwise the server refuses the update.
    bool FinishJob(std::int64_t id, const std::string& state, const std::string& message,
                   std::string* problem) override {
        std::lock_guard lock(m_mutex);
        // Only a job still running: one marked interrupted meanwhile stays so, for the
        // operator to judge.
        const Result ended =
            m_db->Run((std::string("UPDATE queue SET state = $2, ended_ms = ") + NOW_MS +
                       ", message = $3 WHERE id = $1 AND state = 'running' RETURNING id")
                          .c_str(),
                      {std::to_string(id), state, message});
        if (!ended) return m_db->Failed(problem);
        if (PQntuples(ended.get()) == 0) {
            *problem = "job " + std::to_string(id) + " was no longer running";
            return false;
        }
        return true;
    }

    std::string Firmware(const std::string& sha256, std::string* problem) override {
        std::lock_guard lock(m_mutex);
        // The content is fetched as bytes, so it arrives unchanged and without the hexadecimal
        // text form, which would double its size.
        const Result rows =
            m_db->RunBytes("SELECT content FROM firmware WHERE sha256 = $1", {sha256}, 0, true);
        if (!rows) {
            m_db->Failed(problem);
            return {};
        }
        // For an agent the row policy hides firmware that no job in its own site's queue refers
        // to, so this message also covers a file that exists but is not meant for that site.
        if (PQntuples(rows.get()) == 0) {
            *problem = "no firmware with SHA-256 " + sha256 + " in " + Where();
            return {};
        }
        return Text(rows.get(), 0, 0);
    }

    // Returns true when something was announced, and that is a hint to call TakeJob, not a promise
    // of a job: another agent may be faster. False comes with *problem set on an error and without
    // it when the time ran out.
    bool WaitForJob(std::string_view site, int timeoutMs, std::string* problem) override {
        std::lock_guard lock(m_mutex);
        // A remade connection is a new session without the old one's LISTEN. Forgetting the site
        // here makes the next lines listen again.
        if (m_db->Reconnected()) m_listening.clear();
        if (m_listening != site) {
            // The name has to match the one the trigger builds from 'vantrel_jobs_' and the site.
            // LISTEN takes no bound parameter, hence the quoting, which also keeps upper-case
            // letters that the server would otherwise fold to lower case.
            const std::string channel = m_db->QuotedIdentifier("vantrel_jobs_" + std::string(site));
            if (channel.empty() || !m_db->RunScript(("LISTEN " + channel).c_str())) {
                return m_db->Failed(problem);
            }
            m_listening = std::string(site);
        }
        return m_db->AwaitNotification(timeoutMs);
    }

    bool Heartbeat(std::string_view site, std::string_view host, std::string* problem) override {
        std::lock_guard lock(m_mutex);
        // Sets exactly the two columns of `sites` that the migrations let an agent update.
        // RETURNING shows whether a row was reached at all, since an update that matches nothing
        // is no error to the server.
        const Result beat = m_db->Run((std::string("UPDATE sites SET heartbeat_ms = ") + NOW_MS +
                                       ", heartbeat_host = $2 WHERE name = $1 RETURNING name")
                                          .c_str(),
                                      {std::string(site), std::string(host)});
        if (!beat) return m_db->Failed(problem);
        // Either the site does not exist or the row policy hides it, because the session's role is
        // not the site's agent role. The server does not tell the two apart, so the message names
        // the role as well.
        if (PQntuples(beat.get()) == 0) {
            *problem = "no site " + std::string(site) + " in " + Where() + " for this role";
            return false;
        }
        return true;
    }

  private:
    /// A running job whose agent stopped renewing its lease may have half-happened (an address
    /// half set, a file half sent): interrupted, never run again by itself.
    bool InterruptExpired(std::string* problem) {
        // With a store written by a newer program nothing is changed, and true lets QueuedJobs go
        // on to list what is there.
        if (m_readOnly) return true;
        // Changes state, ended_ms and message and nothing else: these are the columns an
        // operator's role may update, and an operator listing the queue runs this too. Setting
        // another one would make that listing fail for lack of permission.
        const std::string sql = std::string("UPDATE queue SET state = 'interrupted', ended_ms = ") +
                                NOW_MS +
                                ", message = 'Interrupted: the agent on ' || agent_host "
                                "|| ' stopped during the job; it is not run again.' "
                                "WHERE state = 'running' AND lease_until_ms < " +
                                NOW_MS;
        if (!m_db->Run(sql.c_str())) return m_db->Failed(problem);
        return true;
    }

    // Reads a row by the positions in JOB_COLUMNS; a column added there has to go to the end or
    // move the numbers here. It serves both the listing and the RETURNING of TakeJob.
    static QueuedJob Job(const PGresult* r, int row) {
        QueuedJob job;
        job.id = Int(r, row, 0);
        job.site = Text(r, row, 1);
        job.command = Text(r, row, 2);
        job.mac = Text(r, row, 3);
        job.address = Text(r, row, 4);
        job.newAddress = Text(r, row, 5);
        job.mask = Text(r, row, 6);
        job.gateway = Text(r, row, 7);
        job.dhcp = Text(r, row, 8) == "t";
        job.firmwareName = Text(r, row, 9);
        job.firmwareSize = Int(r, row, 10);
        job.firmwareSha256 = Text(r, row, 11);
        job.queuedBy = Text(r, row, 12);
        job.state = Text(r, row, 13);
        job.agentHost = Text(r, row, 14);
        job.message = Text(r, row, 15);
        job.queuedMs = Int(r, row, 16);
        // A job that has not started or not ended has NULL in these columns, which is given as 0.
        job.startedMs = PQgetisnull(r, row, 17) ? 0 : Int(r, row, 17);
        job.endedMs = PQgetisnull(r, row, 18) ? 0 : Int(r, row, 18);
        job.parameters = Text(r, row, 19);
        return job;
    }

    bool InsertNetworks(const std::string& scanId, const std::string& site,
                        std::span<const ScanNetwork> networks) {
        return InsertScanNetworks(*m_db, scanId, site, networks);
    }

    // Called before the first statement, so a refused write leaves the database untouched and no
    // transaction open.
    bool Writable(std::string* problem) const {
        if (!m_readOnly) return true;
        *problem = Where() + " was written by a newer Vantrel; it is read, never written";
        return false;
    }
    // Reports first, then ends the transaction, and returns false for use in a return statement.
    // Without the ROLLBACK the server would refuse further statements on this connection until the
    // transaction is ended.
    bool RolledBack(std::string* problem) {
        m_db->Failed(problem);
        m_db->Rollback();
        return false;
    }

    std::string m_listening;  // the site whose announcements this connection hears
    std::mutex m_mutex;       // one connection: one statement at a time, whichever thread asks
    std::unique_ptr<Connection> m_db;
    // True when OpenPostgresqlStore found a schema newer than this program knows. It does not
    // change during the store's life.
    bool m_readOnly;
};

/// The schema's version: 0 when there is none yet, -1 on an error.
int ReadVersion(Connection& db) {
    // to_regclass gives NULL for a missing table where a plain SELECT from it would be an error.
    // That matters within a transaction, as in InitPostgresqlStore, which an error would abort.
    const Result exists = db.Run("SELECT to_regclass('schema_version') IS NOT NULL");
    if (!exists) return -1;
    if (Text(exists.get(), 0, 0) != "t") return 0;
    // A table without rows counts as version 0. That is the state in InitPostgresqlStore on a new
    // database, where the table has just been made.
    const Result version = db.Run("SELECT coalesce(max(version), 0) FROM schema_version");
    return version ? static_cast<int>(Int(version.get(), 0, 0)) : -1;
}

}  // namespace

// Returns null when there is no usable store. With a newer schema it returns a store for reading
// and also fills *problem with a notice, so a caller has to judge success by the pointer and not
// by an empty *problem.
std::unique_ptr<Store> OpenPostgresqlStore(const std::string& uri, std::string* problem) {
    problem->clear();
    auto db = Connect(uri, problem);
    if (!db) return nullptr;
    const int version = ReadVersion(*db);
    if (version < 0) {
        db->Failed(problem);
        return nullptr;
    }
    // Opening does not migrate: an agent's or operator's role does not own the tables. It points
    // to the administrator's command instead and tells a database without a store from one with an
    // old schema.
    if (version < POSTGRESQL_STORE_VERSION) {
        *problem = db->Where() +
                   (version == 0 ? std::string(" holds no Vantrel store")
                                 : " holds an older Vantrel store (schema " +
                                       std::to_string(version) + ")") +
                   ": its administrator runs `vantrel-cli store init` first";
        return nullptr;
    }
    const bool newer = version > POSTGRESQL_STORE_VERSION;
    if (newer) {
        *problem = db->Where() + " was written by a newer Vantrel (schema " +
                   std::to_string(version) + ", this one knows " +
                   std::to_string(POSTGRESQL_STORE_VERSION) + "): read, never written";
    }
    return std::make_unique<PostgresqlStore>(std::move(db), newer);
}

// Brings the schema to this program's version, or leaves the database as it was: the server can
// roll back table and role changes like data, so a failure in a late migration undoes the earlier
// ones too.
bool InitPostgresqlStore(const std::string& uri, std::string* done, std::string* problem) {
    problem->clear();
    done->clear();
    auto db = Connect(uri, problem);
    if (!db) return false;
    // One transaction under one lock for every host: a second init waits, then finds the schema
    // current and does nothing.
    if (!db->Run("BEGIN") ||
        !db->Run("SELECT pg_advisory_xact_lock($1::bigint)", {MIGRATION_LOCK}) ||
        !db->RunScript("CREATE TABLE IF NOT EXISTS schema_version(version INTEGER NOT NULL)") ||
        !db->RunScript(ROLES)) {
        db->Failed(problem);
        db->Rollback();
        return false;
    }
    // Read after the lock is held, so a run that had to wait sees the version its predecessor
    // committed and does not repeat the migrations.
    const int version = ReadVersion(*db);
    if (version < 0 || version > POSTGRESQL_STORE_VERSION) {
        if (version < 0) {
            db->Failed(problem);
        } else {
            *problem = db->Where() + " was written by a newer Vantrel (schema " +
                       std::to_string(version) + "): left as it is";
        }
        db->Rollback();
        return false;
    }
    // Runs the missing steps in order. From version 4 these are MIGRATIONS[4] and MIGRATIONS[5],
    // which bring it to 5 and 6; after the sixth the old rows are filled in, since the new tables
    // exist from then on. At the current version the loop does not run.
    for (int next = version + 1; next <= POSTGRESQL_STORE_VERSION; ++next) {
        if (!db->RunScript(MIGRATIONS[next - 1]) ||
            (next == SCAN_NETWORKS_VERSION && !FillScanNetworks(*db))) {
            db->Failed(problem);
            db->Rollback();
            return false;
        }
    }
    // The table holds one row, the version reached, so the old one is replaced. It is written last
    // and in the same transaction, so the number cannot be ahead of the tables.
    if (!db->Run("DELETE FROM schema_version") ||
        !db->Run("INSERT INTO schema_version(version) VALUES ($1)",
                 {std::to_string(POSTGRESQL_STORE_VERSION)}) ||
        !db->Run("COMMIT")) {
        db->Failed(problem);
        db->Rollback();
        return false;
    }
    *done = version == POSTGRESQL_STORE_VERSION
                ? db->Where() + ": the schema is current (" + std::to_string(version) + ")"
                : db->Where() + ": schema " + std::to_string(version) + " brought to " +
                      std::to_string(POSTGRESQL_STORE_VERSION);
    return true;
}

// Adds a site and the login role of its agent. Running it again for the same name is harmless: the
// existing site row is kept, the role is made if missing, and granting a membership that exists is
// accepted.
bool AddPostgresqlSite(const std::string& uri, const std::string& name, std::string* done,
                       std::string* problem) {
    problem->clear();
    done->clear();
    auto db = Connect(uri, problem);
    if (!db) return false;
    // The name was checked by the caller; quoted as an identifier all the same.
    const std::string role = "vantrel_agent_" + name;
    const std::string quoted = db->QuotedIdentifier(role);
    if (quoted.empty()) return db->Failed(problem);
    // CREATE ROLE has no IF NOT EXISTS form, hence the block. The role may exist although the site
    // does not, because roles belong to the server and another of its databases may have a site of
    // that name. The name appears once as a text to compare and once as an identifier.
    const std::string create = "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = " +
                               db->QuotedLiteral(role) + ") THEN CREATE ROLE " + quoted +
                               " LOGIN; END IF; END $$";
    Result added(nullptr, &PQclear);
    // The sites table came with the second migration, hence the 2. The insert returns no row for a
    // site already there, which is still a success, and the final message uses that row count. The
    // membership in vantrel_agent is what brings the role its table grants and row policies.
    const bool ok = db->Run("BEGIN") && ReadVersion(*db) >= 2 &&
                    (added = db->Run("INSERT INTO sites(name, agent_role, created_ms) VALUES "
                                     "($1, $2, $3) ON CONFLICT (name) DO NOTHING RETURNING name",
                                     {name, role, std::to_string(NowMs())})) &&
                    db->RunScript(create.c_str()) &&
                    db->RunScript(("GRANT vantrel_agent TO " + quoted).c_str()) &&
                    db->Run("COMMIT");
    if (!ok) {
        if (ReadVersion(*db) < 2) {
            *problem = db->Where() +
                       " holds no Vantrel store of this version: run "
                       "`vantrel-cli store init` first";
        } else {
            db->Failed(problem);
        }
        db->Rollback();
        return false;
    }
    *done = PQntuples(added.get()) == 0
                ? "site " + name + " was there already; its agent logs in as " + role
                : "site " + name + " added; its agent logs in as " + role +
                      " (give that role a password in ~/.pgpass or a certificate)";
    return true;
}

// Lists the sites by name. An empty list comes back for a store without sites as well as for a
// failure; *problem, cleared at the start, tells which.
std::vector<SiteEntry> PostgresqlSites(const std::string& uri, std::string* problem) {
    problem->clear();
    std::vector<SiteEntry> sites;
    auto db = Connect(uri, problem);
    if (!db) return sites;
    const Result rows = db->Run(
        "SELECT s.name, s.agent_role, s.heartbeat_ms, s.heartbeat_host, "
        "(SELECT max(started_ms) FROM scans c WHERE c.site = s.name) FROM sites s "
        "ORDER BY s.name");
    if (!rows) {
        db->Failed(problem);
        return sites;
    }
    for (int row = 0; row < PQntuples(rows.get()); ++row) {
        const PGresult* r = rows.get();
        SiteEntry site{Text(r, row, 0), Text(r, row, 1), std::nullopt, std::nullopt,
                       Text(r, row, 3)};
        // NULL here means that the site's agent has not reported yet, and in the other column that
        // the site has no scan. Both stay empty, where Int would have turned them into 0 and so
        // into a date in 1970.
        if (!PQgetisnull(r, row, 2)) site.heartbeatMs = Int(r, row, 2);
        if (!PQgetisnull(r, row, 4)) site.lastScanMs = Int(r, row, 4);
        sites.push_back(std::move(site));
    }
    return sites;
}

}  // namespace vantrel
