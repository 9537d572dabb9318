// Namespace lab for tests: every namespace carries the test process's pid, so leftovers of a
// crashed run are recognised and removed by the next one.
#include "netns_lab.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace vantrel::test {
namespace {

// Builds throwaway networks out of `ip` commands and runs programs inside them. A lab object holds
// a name prefix, a scratch folder, its namespaces and its child processes; adding or spawning
// appends to these lists, and the destructor walks them to undo the work. Namespaces have to exist
// before they are linked, and links before they get addresses. A failed `ip` setup command throws,
// while cleanup ignores failures. The functions at the end combine these calls into fixed
// topologies with simulated devices.
constexpr const char* NAME_PREFIX = "vtt";

// A file that can't be opened reads as empty text, so callers polling a log or quoting an error
// need no separate check.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Starts argv with stdout and stderr to files (one file when both paths are equal); no shell, so
// no word is ever re-parsed. Returns the pid, or -1.
pid_t StartProcess(const std::vector<std::string>& argv, const std::string& outPath,
                   const std::string& errPath) {
    // The parent leaves on the next line with the pid or -1. The rest runs in the child, which
    // ends only in exec or _exit, so it never returns into the test or runs the test process's
    // exit handlers.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Close-on-exec drops the descriptors opened here, while the copies dup2 makes on 0, 1 and 2
    // don't carry the flag and stay open for the program.
    const int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    const int out = open(outPath.c_str(), flags, 0600);
    // Equal paths share one descriptor and so one file offset; two separate opens would let stdout
    // and stderr overwrite each other.
    const int err = errPath == outPath ? out : open(errPath.c_str(), flags, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || err < 0 || in < 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Runs argv to its end; returns its exit code.
int RunCommand(const std::vector<std::string>& argv, const std::string& outPath,
               const std::string& errPath) {
    const pid_t pid = StartProcess(argv, outPath, errPath);
    if (pid < 0) return -1;
    int status = 0;
    // A signal can interrupt the wait. Without the retry, status would still be 0 and read as a
    // successful exit.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal follows the shell's convention, so it can't look like success: SIGKILL (9)
    // gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Ip(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"ip"};
    argv.insert(argv.end(), args.begin(), args.end());
    // One file a process: labs of tests run side by side must not read each other's errors.
    const std::string errors = "/tmp/vantrel-lab-ip-" + std::to_string(getpid()) + ".err";
    const bool failed = RunCommand(argv, "/dev/null", errors) != 0;
    // The text is read before the file is removed, and the file is removed before the throw, so a
    // failed command leaves no error file behind.
    const std::string message = failed ? ReadAll(errors) : "";
    std::error_code ec;
    std::filesystem::remove(errors, ec);
    if (failed) {
        std::string command;
        for (const std::string& a : argv) command += a + " ";
        throw std::runtime_error("lab command failed: " + command + ": " + message);
    }
}

void RemoveStaleNamespaces() {
    // With an error code, a missing /run/netns gives an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", ec)) {
        const std::string name = entry.path().filename();
        if (name.rfind(NAME_PREFIX, 0) != 0) continue;
        // Parsing stops at the first non-digit: "vtt4711-1-host" gives 4711. A name without a
        // number gives 0, which the next test rejects; kill would take 0 as the caller's own
        // process group.
        const long pid = std::strtol(name.c_str() + std::strlen(NAME_PREFIX), nullptr, 10);
        // Signal 0 delivers nothing and only asks whether the process exists. ESRCH alone means it
        // is gone, so the namespaces of a test process still running beside this one are kept.
        if (pid > 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            // A crashed run leaves its simulators running inside; they go with the namespace.
            const std::string pids = "/tmp/vantrel-lab-stale-" + std::to_string(getpid()) + ".pids";
            // The processes are listed while the namespace still has its name, because `ip` finds
            // them by it. If the command fails, the list is empty and nothing is killed.
            RunCommand({"ip", "netns", "pids", name}, pids, "/dev/null");
            std::istringstream list(ReadAll(pids));
            std::filesystem::remove(pids, ec);
            for (pid_t inside; list >> inside;) kill(inside, SIGKILL);
            RunCommand({"ip", "netns", "del", name}, "/dev/null", "/dev/null");
        }
    }
}

}  // namespace

std::string LabUnavailableReason() {
    if (geteuid() != 0) return "network namespace tests need root";
    // Running `ip` is itself the check: when exec can't find it, the child exits with 127.
    if (RunCommand({"ip", "-V"}, "/dev/null", "/dev/null") != 0) return "iproute2 (ip) missing";
    return "";
}

std::uint32_t AddressNet(const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    return a.s_addr;
}

NetnsLab::NetnsLab() {
    // Counts the labs of this process, which all share one pid: process 4711 gets the prefix
    // "vtt4711-1" and then "vtt4711-2".
    static int labs = 0;
    RemoveStaleNamespaces();
    m_prefix = std::string(NAME_PREFIX) + std::to_string(getpid()) + "-" + std::to_string(++labs);
    // A writable array, because mkdtemp puts the generated name in place of the X characters.
    char scratch[] = "/tmp/vantrel-lab-XXXXXX";
    if (mkdtemp(scratch) == nullptr) throw std::runtime_error("no scratch folder");
    m_scratch = scratch;
}

NetnsLab::~NetnsLab() {
    // All children are signalled before the first wait, so they shut down side by side rather than
    // one after another.
    for (const Child& child : m_children) kill(child.pid, SIGTERM);
    for (const Child& child : m_children) {
        int status;
        // Gives a child up to 50 polls of 20 ms, about one second. Once waitpid has reaped it, the
        // check below returns -1 instead of 0, so SIGKILL goes only to a child that is still
        // running.
        for (int i = 0; i < 50 && waitpid(child.pid, &status, WNOHANG) == 0; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (waitpid(child.pid, &status, WNOHANG) == 0) {
            kill(child.pid, SIGKILL);
            waitpid(child.pid, &status, 0);
        }
    }
    // Namespaces go after the children, since a process inside would keep its namespace alive even
    // with the name deleted. The veth pairs disappear with them.
    for (const std::string& ns : m_namespaces) {
        RunCommand({"ip", "netns", "del", ns}, "/dev/null", "/dev/null");
    }
    // The error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_scratch, ec);
}

std::string NetnsLab::AddNamespace(const std::string& suffix) {
    const std::string name = m_prefix + "-" + suffix;
    Ip({"netns", "add", name});
    // Recorded before the next command, so the destructor still deletes the namespace if bringing
    // lo up throws. A suffix can be used once in a lab, as `ip` refuses a name that exists.
    m_namespaces.push_back(name);
    Ip({"-n", name, "link", "set", "lo", "up"});
    return name;
}

void NetnsLab::Link(const std::string& nsA, const std::string& ifA, const std::string& nsB,
                    const std::string& ifB) {
    // Made in the root namespace under a temporary name, then moved and renamed.
    const std::string tmpA =
        "vtl" + std::to_string(getpid() % 100000) + "a" + std::to_string(m_nextLink);
    // Linux interface names hold at most 15 characters, so the pid is cut to its last five digits:
    // pid 1234567 and link 0 give "vtl34567a0" and "vtl34567b0". Only this second name advances
    // the counter, which keeps both ends on one number.
    const std::string tmpB =
        "vtl" + std::to_string(getpid() % 100000) + "b" + std::to_string(m_nextLink++);
    Ip({"link", "add", tmpA, "netns", nsA, "type", "veth", "peer", "name", tmpB, "netns", nsB});
    // Both ends are renamed while still down, because a kernel may refuse to rename an interface
    // that is up.
    Ip({"-n", nsA, "link", "set", tmpA, "name", ifA});
    Ip({"-n", nsB, "link", "set", tmpB, "name", ifB});
    Ip({"-n", nsA, "link", "set", ifA, "up"});
    Ip({"-n", nsB, "link", "set", ifB, "up"});
}

void NetnsLab::Address(const std::string& ns, const std::string& ifName, const std::string& cidr) {
    Ip({"-n", ns, "addr", "add", cidr, "dev", ifName});
}

pid_t NetnsLab::Spawn(const std::string& ns, const std::vector<std::string>& argv,
                      const std::string& readyText) {
    const std::string log = m_scratch + "/child" + std::to_string(m_children.size()) + ".log";
    // `ip netns exec` replaces itself with the program, so the pid kept below is the program's own
    // and signals reach it directly.
    std::vector<std::string> full{"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    const pid_t pid = StartProcess(full, log, log);
    if (pid < 0) throw std::runtime_error("fork failed");
    // Recorded before the wait, so a child that never becomes ready is still stopped by the
    // destructor after the throw at the end.
    m_children.push_back({pid, log});
    if (readyText.empty()) return pid;
    // 500 rounds of 20 ms make the 10 s. The whole log is read again each round, so a ready text
    // written in two pieces is still found.
    for (int i = 0; i < 500; ++i) {
        if (ReadAll(log).find(readyText) != std::string::npos) return pid;
        int status;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            // The child has been reaped and its pid may be given to another process, so the entry,
            // the last one pushed, is dropped before the destructor could signal it.
            m_children.pop_back();
            throw std::runtime_error("lab process ended before it was ready: " + ReadAll(log));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    throw std::runtime_error("lab process not ready in time: " + ReadAll(log));
}

int NetnsLab::RunIn(const std::string& ns, const std::vector<std::string>& argv, std::string* out,
                    std::string* err) {
    std::vector<std::string> full{"ip", "netns", "exec", ns};
    full.insert(full.end(), argv.begin(), argv.end());
    // Every call reuses these two files and truncates them, so the results belong to the latest
    // run only; calls on one lab must not overlap. A null out or err discards that text.
    const std::string outPath = m_scratch + "/run.out";
    const std::string errPath = m_scratch + "/run.err";
    const int code = RunCommand(full, outPath, errPath);
    if (out) *out = ReadAll(outPath);
    if (err) *err = ReadAll(errPath);
    return code;
}

std::string NetnsLab::WriteFile(const std::string& name, const std::string& text) {
    const std::string path = m_scratch + "/" + name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Reads the log as it stands at the call, so a running child may add more later. An unknown pid
// gives the same empty text as a silent child.
std::string NetnsLab::LogOf(pid_t pid) const {
    for (const Child& child : m_children) {
        if (child.pid == pid) return ReadAll(child.log);
    }
    return "";
}

// setns moves only the calling thread, so the way back is taken from thread-self; /proc/self would
// name the main thread's namespace.
NetnsLab::Enter::Enter(const std::string& ns)
    : m_previous(open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC)) {
    const std::string path = "/run/netns/" + ns;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_previous < 0 || fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
        if (fd >= 0) close(fd);
        throw std::runtime_error("cannot enter namespace " + ns);
    }
    // The thread itself now keeps the namespace in use, so the descriptor is no longer needed.
    close(fd);
}

NetnsLab::Enter::~Enter() {
    // Acts on the thread that runs the destructor, so the object has to end on the thread that
    // made it, and nested ones in reverse order.
    setns(m_previous, CLONE_NEWNET);
    close(m_previous);
}

TwoLanLab BuildTwoLanLab(NetnsLab& lab) {
    // Braced initialisers run left to right, so the namespaces are made in the order of the
    // struct's fields.
    TwoLanLab names{lab.AddNamespace("host"), lab.AddNamespace("lan1"), lab.AddNamespace("lan2")};
    lab.Link(names.host, "lan1", names.lan1, "eth0");
    lab.Link(names.host, "lan2", names.lan2, "eth0");
    lab.Address(names.host, "lan1", "192.168.71.1/24");
    lab.Address(names.host, "lan1", "192.168.71.2/24");  // same subnet: the kernel's secondary
    lab.Address(names.host, "lan2", "10.71.2.1/24");
    lab.Address(names.host, "lan2", "172.20.71.1/24");  // another subnet: a second primary
    lab.Address(names.lan1, "eth0", "192.168.71.254/24");
    lab.Address(names.lan2, "eth0", "10.71.2.254/24");
    lab.Address(names.lan2, "eth0", "172.20.71.254/24");
    // Source checks would drop the foreign-subnet device's broadcast reply (no route back to
    // it); a new namespace's default depends on the machine, so it is set here.
    for (const char* conf : {"all", "default", "lan1", "lan2"}) {
        // The kernel applies the larger of the "all" value and the interface's own, so both must
        // be 0. "default" covers only interfaces made later, hence lan1 and lan2 by name.
        if (lab.RunIn(names.host,
                      {"sysctl", "-qw", std::string("net.ipv4.conf.") + conf + ".rp_filter=0"},
                      nullptr, nullptr) != 0) {
            throw std::runtime_error("cannot switch off rp_filter in the lab");
        }
    }
    return names;
}

std::vector<pid_t> StartTwoLanDevices(NetnsLab& lab, const TwoLanLab& names) {
    std::vector<pid_t> pids;
    const std::pair<std::string, std::string> configs[] = {
        {names.lan1, R"({"devices": [
            {"ip": "192.168.71.10", "mac": "02:56:54:47:01:0A", "name": "Camera", "type": "VT-CAM200"},
            {"ip": "192.168.71.12", "mac": "02:56:54:00:00:AA", "name": "Twin A", "type": "VT-IO4"},
            {"ip": "10.200.0.50", "mac": "02:56:54:C8:00:32", "name": "Factory Default",
             "type": "VT-IO4", "reply": "broadcast"}]})"},
        {names.lan2, R"({"devices": [
            {"ip": "10.71.2.10", "mac": "02:56:54:47:02:0A", "name": "Gateway", "type": "VT-GW1"},
            {"ip": "10.71.2.11", "mac": "02:56:54:00:00:AA", "name": "Twin B", "type": "VT-IO4"},
            {"ip": "172.20.71.10", "mac": "02:56:54:14:47:0A", "name": "Meter", "type": "VT-PM3"}]})"},
    };
    // Each simulator has to log "ready" before the next one starts, so both are up when the pids
    // are returned in the order of the table.
    for (const auto& [ns, config] : configs) {
        const std::string path = lab.WriteFile(ns + ".json", config);
        pids.push_back(lab.Spawn(
            ns,
            {VANTREL_DEVSIM_PATH, "--config", path, "--assign-addresses", "--interface", "eth0"},
            "ready"));
    }
    return pids;
}

std::string AddRoutedLan(NetnsLab& lab, const std::string& host) {
    const std::string router = lab.AddNamespace("router");
    const std::string lan3 = lab.AddNamespace("lan3");
    lab.Link(host, "wan", router, "eth0");
    lab.Link(router, "eth1", lan3, "eth0");
    // A /30 has just two usable addresses, one for each end of this link.
    lab.Address(host, "wan", "10.71.9.1/30");
    lab.Address(router, "eth0", "10.71.9.2/30");
    lab.Address(router, "eth1", "10.71.3.254/24");
    lab.Address(lan3, "eth0", "10.71.3.253/24");
    // Each row is a namespace followed by the command to run in it. Forwarding is a setting of the
    // router's namespace alone, and without lan3's default route requests would arrive but replies
    // would not come back.
    const std::vector<std::vector<std::string>> steps = {
        {router, "sysctl", "-qw", "net.ipv4.ip_forward=1"},
        {host, "ip", "route", "add", "10.71.3.0/24", "via", "10.71.9.2"},
        {lan3, "ip", "route", "add", "default", "via", "10.71.3.254"},
    };
    for (const auto& step : steps) {
        if (lab.RunIn(step[0], {step.begin() + 1, step.end()}, nullptr, nullptr) != 0) {
            throw std::runtime_error("cannot set up the routed LAN: " + step[1]);
        }
    }
    return lan3;
}

void StartTwoAddressAndRoutedDevices(NetnsLab& lab, const TwoLanLab& names) {
    const std::string lan3 = AddRoutedLan(lab, names.host);
    const std::pair<std::string, std::string> configs[] = {
        {names.lan2, R"({"devices": [
            {"ip": "10.71.2.21", "mac": "02:56:54:00:00:BB", "name": "Two Faces", "type": "VT-IO4"},
            {"ip": "10.71.2.22", "mac": "02:56:54:00:00:BB", "name": "Two Faces", "type": "VT-IO4"}]})"},
        {lan3, R"({"devices": [{"ip": "10.71.3.10", "mac": "02:56:54:47:03:0A", "name": "Remote",
            "type": "VT-RC1", "gateway": "10.71.3.254"}]})"},
    };
    for (const auto& [ns, config] : configs) {
        // The "-more" name keeps this configuration apart from the one StartTwoLanDevices writes
        // for the same namespace, so both simulators can run in lan2.
        lab.Spawn(ns,
                  {VANTREL_DEVSIM_PATH, "--config", lab.WriteFile(ns + "-more.json", config),
                   "--assign-addresses", "--interface", "eth0"},
                  "ready");
    }
}

int MostTftpWritesAtOnce(const std::string& log) {
    std::istringstream lines(log);
    // Replays the log as a counter: started, started, stored, started, given up takes running
    // through 1, 2, 1, 2, 1, and the result is 2. A log without transfers gives 0.
    int running = 0, most = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find("tftp: ") == std::string::npos) continue;
        if (line.find(" started, transfer port") != std::string::npos) {
            most = std::max(most, ++running);
        } else if (line.find(": stored ") != std::string::npos ||
                   line.find(": given up ") != std::string::npos) {
            --running;
        }
    }
    return most;
}

}  // namespace vantrel::test
