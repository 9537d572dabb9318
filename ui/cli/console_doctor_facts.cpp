// The doctor's reading of this computer: /proc, the address table, nft, trial binds.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include "discovery/device_scanner.h"
#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "ui/cli/console_doctor.h"
#include "upload/firmware_uploader.h"

// Gathers into one DoctorFacts what the checks later judge. ReadDoctorFacts sets the order: the
// address table comes first because its interface names choose which rp_filter files are read,
// then come routes, firewall, trial binds and the receive buffer of a probe socket. A source that
// can't be read leaves an empty text, an error number or a status in the facts, and the reading
// goes on. nft runs as a child process with this process's environment, and its two outputs are
// captured in memory.
extern char** environ;

namespace vantrel {

std::string FindNft(const char* pathVariable, bool asRoot) {
    // As root, a PATH entry is anyone's who could write to it, and the doctor would run their
    // program with every privilege: only the system's own directories count then.
    std::string directories = asRoot || pathVariable == nullptr ? "" : pathVariable;
    // The system directories follow the PATH entries, so an nft found in PATH wins. With no PATH
    // the list starts with an empty entry, which the loop skips.
    directories += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream list(directories);
    std::string directory;
    while (std::getline(list, directory, ':')) {
        // An empty or relative entry names the working directory, whoever's that is.
        if (directory.empty() || directory.front() != '/') continue;
        const std::string path = directory + "/nft";
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return "";
}

namespace {

// Reads to the end of the stream instead of asking for a size first, since /proc files report a
// size of 0. A file that can't be opened gives an empty text, the same as an empty file.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

/// Runs the program to its end with its output in `out` and `err`; its exit code, -1 when it
/// couldn't start.
int RunProgram(const std::vector<std::string>& argv, std::string* out, std::string* err) {
    int outPipe[2], errPipe[2];
    // Close-on-exec keeps the pipes' original descriptors out of the program; the copies that dup2
    // makes on its stdout and stderr don't carry the flag and stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0) return -1;
    if (pipe2(errPipe, O_CLOEXEC) != 0) {
        close(outPipe[0]);
        close(outPipe[1]);
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // The argument array must end in a null pointer. The other pointers borrow from the strings of
    // argv, which outlive the spawn.
    args.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn takes args[0] as a path and doesn't search PATH, hence the full path from
    // FindNft. It returns its error number instead of setting errno.
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must drop its write ends: while one is open, read never reports the end of the
    // output and the loop below would wait forever.
    close(outPipe[1]);
    close(errPipe[1]);
    // Both pipes are drained together: a child blocked on a full one would never end.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {out, err};
    int open = 2;
    while (spawned == 0 && open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed pipe with no data left may
            // report only POLLHUP, and the read then returns 0.
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
            if (n > 0) {
                sinks[i]->append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                // poll ignores a negative descriptor, so the finished pipe no longer wakes the
                // loop. The pipe itself is closed after the loop, through outPipe or errPipe.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    close(outPipe[0]);
    close(errPipe[0]);
    if (spawned != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A program ended by a signal gets a code as in a shell: signal 9 gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

/// CAP_NET_ADMIN, which lets a socket's receive buffer pass net.core.rmem_max.
bool HasNetAdmin() {
    constexpr int CAP_NET_ADMIN_BIT = 12;
    std::istringstream status(ReadText("/proc/self/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("CapEff:", 0) != 0) continue;
        try {
            // CapEff is a hexadecimal mask: 0000000000001000 shifted right by 12 leaves 1, so the
            // capability is held.
            return (std::stoull(line.substr(7), nullptr, 16) >> CAP_NET_ADMIN_BIT) & 1;
        } catch (const std::exception&) {
            return false;
        }
    }
    return false;
}

void ReadFirewall(DoctorFacts* facts) {
    const std::string nft = FindNft(std::getenv("PATH"), geteuid() == 0);
    if (nft.empty()) {
        facts->firewall = FirewallReading::NoNft;
        return;
    }
    std::string out, err;
    const int code = RunProgram({nft, "-j", "list", "ruleset"}, &out, &err);
    if (code == 0) {
        facts->firewall = FirewallReading::Read;
        facts->nftJson = out;
        return;
    }
    // The refusal counts as NeedsRoot only when the capability is really lacking; a process that
    // holds it and is still refused gets Failed with nft's own message.
    if (err.find("Operation not permitted") != std::string::npos && !HasNetAdmin()) {
        facts->firewall = FirewallReading::NeedsRoot;
        return;
    }
    facts->firewall = FirewallReading::Failed;
    // Only the first line is kept; without a line break find gives npos and substr takes the whole
    // text.
    facts->nftError = err.substr(0, err.find('\n'));
    if (facts->nftError.empty()) facts->nftError = "exit status " + std::to_string(code);
}

/// The processes whose sockets are bound to UDP `portHost`, as far as this user may look.
std::vector<std::string> PortHolders(std::uint16_t portHost) {
    // The socket inode links the two halves: the UDP table gives port and inode, and the
    // descriptor links under /proc give inode and process.
    std::set<std::string> inodes;
    std::istringstream table(ReadText("/proc/net/udp"));
    std::string line;
    std::getline(table, line);  // the headings
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
              timeout >> inode)) {
            continue;
        }
        const std::size_t colon = local.find(':');
        if (colon == std::string::npos) continue;
        try {
            // The local address reads like 00000000:4578, with the port in hexadecimal: 4578 is
            // 17784.
            if (std::stoul(local.substr(colon + 1), nullptr, 16) == portHost) inodes.insert(inode);
        } catch (const std::exception&) {
        }
    }
    std::vector<std::string> holders;
    if (inodes.empty()) return holders;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return holders;
    while (const dirent* entry = readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string fdPath = "/proc/" + pid + "/fd";
        DIR* fds = opendir(fdPath.c_str());
        if (fds == nullptr) continue;  // another user's process
        while (const dirent* fd = readdir(fds)) {
            char target[64] = {};
            const std::string link = fdPath + "/" + fd->d_name;
            const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
            if (n <= 0) continue;
            const std::string text(target, static_cast<std::size_t>(n));
            if (text.rfind("socket:[", 0) != 0 ||
                inodes.count(text.substr(8, text.size() - 9)) == 0) {
                continue;
            }
            std::string name = ReadText("/proc/" + pid + "/comm");
            if (!name.empty() && name.back() == '\n') name.pop_back();
            holders.push_back(name + " (pid " + pid + ")");
            // One match is enough, so a process with several such sockets is listed once.
            break;
        }
        closedir(fds);
    }
    closedir(proc);
    return holders;
}

/// errno of a bind, 0 when it worked; the socket is closed again.
int BindError(SocketHandle opened) {
    const UdpSocket socket(opened);
    // EINVAL stands in when no error number was left, so a failed open never reads as 0, which
    // means success.
    if (!socket) return LastSocketError() != 0 ? LastSocketError() : EINVAL;
    return 0;
}

}  // namespace

DoctorFacts ReadDoctorFacts() {
    DoctorFacts facts;
    facts.addressTableRead = ReadLocalAddressTable(&facts.addresses) == 0;
    const std::string conf = "/proc/sys/net/ipv4/conf/";
    // A set, so an interface with several addresses has its file read once.
    std::set<std::string> names{"all"};
    for (const LocalAddressRow& row : facts.addresses) names.insert(row.ifName);
    for (const std::string& name : names) {
        const std::string value = ReadText(conf + name + "/rp_filter");
        if (!value.empty()) facts.rpFilter[name] = value;
    }
    facts.routeTable = ReadText("/proc/net/route");
    ReadFirewall(&facts);

    // The shared socket goes first and is closed before the lone one tries.
    facts.managementSharedBindError = BindError(OpenSharedUdpSocket(0, MANAGEMENT_PORT));
    facts.managementAloneBindError = BindError(OpenUdpSocket(0, MANAGEMENT_PORT));
    facts.tftpBindError = BindError(OpenUdpSocket(0, TFTP_CLIENT_PORT));
    // The walk through every process's descriptors is made only when the lone bind failed.
    if (facts.managementAloneBindError != 0)
        facts.managementPortHolders = PortHolders(MANAGEMENT_PORT);

    facts.receiveBufferAsked = SCAN_SOCKET_RECEIVE_BUFFER;
    // Port 0 lets the system pick a free port. If the probe can't be opened, receiveBufferBytes
    // stays 0.
    if (const UdpSocket probe(OpenUdpSocket(0, 0)); probe) {
        SetReceiveBuffer(probe.Get(), SCAN_SOCKET_RECEIVE_BUFFER);
        // The size is read back because the kernel may grant less than was asked without reporting
        // an error.
        facts.receiveBufferBytes = ReceiveBufferSize(probe.Get());
    }
    facts.rmemMax = ReadText("/proc/sys/net/core/rmem_max");
    facts.privileged = HasNetAdmin();
    return facts;
}

}  // namespace vantrel
