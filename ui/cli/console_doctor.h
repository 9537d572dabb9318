// vantrel-cli doctor: what on this computer hides devices or breaks commands, and the fix.
#pragma once

#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "platform/local_addresses.h"

namespace vantrel {

/// FAIL: something hides devices from a scan (the doctor exits 1). WARN: something breaks or
/// limits a command, or couldn't be checked. OK: nothing to do.
enum class DoctorStatus { Ok, Warn, Fail };

struct DoctorCheck {
    std::string name;  // "interfaces", "rp_filter eth0", "firewall", "port 17784" ...
    DoctorStatus status = DoctorStatus::Ok;
    std::string found;
    std::string fix;  // a command; empty when there is nothing to fix
};

/// How the firewall's rules were read.
enum class FirewallReading { Read, NoNft, NeedsRoot, Failed };

/// Everything the checks look at, read from the computer by ReadDoctorFacts or written by a
/// test. Texts are file contents as read; an empty text is one that couldn't be read.
struct DoctorFacts {
    bool addressTableRead = false;
    std::vector<LocalAddressRow> addresses;
    /// /proc/sys/net/ipv4/conf/NAME/rp_filter by NAME: "all" and every interface.
    std::map<std::string, std::string> rpFilter;
    /// /proc/net/route: the main routing table.
    std::string routeTable;

    FirewallReading firewall = FirewallReading::NoNft;
    std::string nftJson;   // `nft -j list ruleset` when Read
    std::string nftError;  // what nft said when Failed

    /// errno of binding UDP 17784 the way scans and commands do (shared with other such
    /// sockets), and alone; of binding the TFTP client's port. 0 when the bind worked.
    int managementSharedBindError = 0;
    int managementAloneBindError = 0;
    int tftpBindError = 0;
    /// Programs found holding UDP 17784 ("name (pid N)"); only this user's are visible.
    std::vector<std::string> managementPortHolders;

    /// The receive buffer a scan socket got (SO_RCVBUF: the kernel reports twice the size asked
    /// for, the bookkeeping share included) and what it asked for.
    int receiveBufferBytes = 0;
    int receiveBufferAsked = 0;
    /// /proc/sys/net/core/rmem_max, and whether the buffer may pass it (root, CAP_NET_ADMIN).
    std::string rmemMax;
    bool privileged = false;
};

/// The interfaces a scan uses: one worker per primary address; FAIL when there is none.
DoctorCheck CheckInterfaces(const DoctorFacts& facts);
/// One check per interface with a usable address: the effective rp_filter (the larger of
/// `all` and the interface's) against the routes back to a device in a foreign subnet.
std::vector<DoctorCheck> CheckReversePathFilter(const DoctorFacts& facts);
/// Input rules of the nftables ruleset that drop or reject a device's reply (UDP 17784).
DoctorCheck CheckFirewall(const DoctorFacts& facts);
/// UDP 17784 (scans, commands and their acknowledgements) and the TFTP client port.
std::vector<DoctorCheck> CheckPorts(const DoctorFacts& facts);
/// The receive buffer against a burst of replies, as the figure of replies that fit.
DoctorCheck CheckReceiveBuffer(const DoctorFacts& facts);
/// A default route, which commands to devices across a router leave by.
DoctorCheck CheckDefaultRoute(const DoctorFacts& facts);

/// Every check, in the order printed.
std::vector<DoctorCheck> RunDoctorChecks(const DoctorFacts& facts);

/// 1 when a check failed (something hides devices), 0 otherwise.
int DoctorExitCode(const std::vector<DoctorCheck>& checks);

/// One line per check ("FAIL  name: found. Fix: command"), or one JSON array of objects with
/// check, status, found and fix.
void PrintDoctorChecks(const std::vector<DoctorCheck>& checks, bool json, std::ostream& out);

/// The `nft` program to run: the first of the absolute directories of `pathVariable` (a PATH
/// value, may be null) and then where Debian puts it, which a normal user's PATH lacks; as root
/// only the system's directories (/usr/sbin, /sbin, /usr/bin, /bin). Empty when there is none.
std::string FindNft(const char* pathVariable, bool asRoot);

/// Reads the facts from this computer (and this network namespace).
DoctorFacts ReadDoctorFacts();

/// `vantrel-cli doctor`: reads, checks, prints on `out`; returns the exit code.
int RunConsoleDoctor(bool json, std::ostream& out);

}  // namespace vantrel
