// What the shared store's benchmarks share: a server of their own with the store, its sites and
// an operator, and a site's devices as its agent would record them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "store/store.h"
#include "tests/pg_server.h"

namespace vantrel::bench {

/// `sites` sites site0, site1, … and alice, a login in the operators' group, on a new database
/// of `server`; the database's name, or empty with `*why`.
inline std::string MakeSites(test::PgServer& server, int sites, std::string* why) {
    const std::string uri = server.CreateDatabase(why);
    if (uri.empty()) return {};
    std::string done, output;
    if (!InitSharedStore(uri, &done, why)) return {};
    for (int s = 0; s < sites; ++s) {
        if (!AddSharedSite(uri, "site" + std::to_string(s), &done, why)) return {};
    }
    const std::string database = uri.substr(uri.rfind('/') + 1);
    if (server.Psql(database, "postgres",
                    "DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'alice') "
                    "THEN CREATE ROLE alice LOGIN IN ROLE vantrel_operator; END IF; END $$",
                    &output) != 0) {
        *why = output;
        return {};
    }
    return database;
}

/// Site `site`'s devices. Each site's LAN numbered alike, as sites often are: only the MACs
/// differ.
inline std::vector<SeenDevice> SiteDevices(int site, int devices) {
    std::vector<SeenDevice> seen;
    for (int d = 0; d < devices; ++d) {
        char mac[32];  // room for any int the format could be given
        std::snprintf(mac, sizeof(mac), "02:56:%02X:00:%02X:%02X", site, d >> 8, d & 255);
        seen.push_back({mac, mac, "192.168.1." + std::to_string(d + 10),
                        "Device " + std::to_string(d), "VT-IO4", "192.168.1.1"});
    }
    return seen;
}

}  // namespace vantrel::bench
