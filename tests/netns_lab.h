// Test hosts in network namespaces: made by the test, joined by veth pairs, removed on every exit.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vantrel::test {

/// Why namespace tests can't run here (not root, no `ip`), or empty when they can.
std::string LabUnavailableReason();

/// The network address of dotted text, for comparisons with engine values.
std::uint32_t AddressNet(const char* dotted);

class NetnsLab {
  public:
    NetnsLab();
    ~NetnsLab();  // kills what it spawned, deletes its namespaces
    NetnsLab(const NetnsLab&) = delete;
    NetnsLab& operator=(const NetnsLab&) = delete;

    /// A new namespace with lo up; returns its full name.
    std::string AddNamespace(const std::string& suffix);
    /// A veth pair between two namespaces, both ends up.
    void Link(const std::string& nsA, const std::string& ifA, const std::string& nsB,
              const std::string& ifB);
    /// `ip addr add CIDR dev IF` in the namespace.
    void Address(const std::string& ns, const std::string& ifName, const std::string& cidr);
    /// Runs `ip netns exec NS ARGV...` in the background, output to a log; waits up to 10 s for
    /// `readyText` in the log when it is not empty. Returns the pid.
    pid_t Spawn(const std::string& ns, const std::vector<std::string>& argv,
                const std::string& readyText = "");
    /// Runs `ip netns exec NS ARGV...` to its end; returns the exit code, output in *out / *err.
    int RunIn(const std::string& ns, const std::vector<std::string>& argv, std::string* out,
              std::string* err);
    /// Writes a file into the lab's scratch folder; returns its path.
    std::string WriteFile(const std::string& name, const std::string& text);
    std::string LogOf(pid_t pid) const;

    /// Moves the calling thread (and the threads it creates) into a namespace while it lives.
    class Enter {
      public:
        explicit Enter(const std::string& ns);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;

      private:
        int m_previous;
    };

  private:
    struct Child {
        pid_t pid;
        std::string log;
    };
    std::string m_prefix;
    std::string m_scratch;
    std::vector<std::string> m_namespaces;
    std::vector<Child> m_children;
    int m_nextLink = 0;
};

/// The demo lab in small: a host with two LANs (a secondary address on lan1, a second primary
/// of another subnet on lan2), one namespace behind each.
struct TwoLanLab {
    std::string host, lan1, lan2;
};
TwoLanLab BuildTwoLanLab(NetnsLab& lab);
/// Simulated devices behind both LANs: three on lan1 (one in a foreign subnet answering by
/// broadcast), three on lan2 (one sharing a MAC with lan1's "Twin A", one in lan2's second
/// subnet). Returns the simulators' pids, lan1's first.
std::vector<pid_t> StartTwoLanDevices(NetnsLab& lab, const TwoLanLab& names);

/// The technician's day on the two LANs and beyond a router: lan2 (one interface, two primary
/// addresses) gets one more device answering with one MAC from 10.71.2.21 and 10.71.2.22, and a
/// LAN behind a router (AddRoutedLan) a device at 10.71.3.10 ("Remote") to search by address.
void StartTwoAddressAndRoutedDevices(NetnsLab& lab, const TwoLanLab& names);

/// A LAN behind a router, as in the demo lab: the host's wan 10.71.9.1/30 routes 10.71.3.0/24
/// through the router (10.71.9.2, 10.71.3.254) to a namespace at 10.71.3.253 whose default route
/// leads back. Returns that namespace, for the devices.
std::string AddRoutedLan(NetnsLab& lab, const std::string& host);

/// The most TFTP writes a simulator's log shows running at once (the simulator serves them all
/// from one loop, so its log is their order).
int MostTftpWritesAtOnce(const std::string& log);

}  // namespace vantrel::test
