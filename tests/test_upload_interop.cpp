// The upload client and the console's upload command against Debian's TFTP servers (tftpd-hpa and
// atftpd), which the test starts on loopback in a namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "net/management_packets.h"
#include "net/udp_endpoint.h"
#include "netns_lab.h"
#include "platform/console_window.h"
#include "recording_window.h"
#include "tools/devsim/tftp_server.h"
#include "ui/common/file_digest.h"
#include "upload/firmware_uploader.h"

namespace vantrel::test {
namespace {

// Sanitized builds take the large files at a crawl; the normal build proves them.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool LARGE_FILES = false;
#else
constexpr bool LARGE_FILES = true;
#endif
// The lossy runs spend their time in the waits of real servers, not in our code, whose resends
// the scripted tests cover in every build: the normal build alone takes them.
constexpr bool LOSSY_RUNS = LARGE_FILES;

constexpr std::size_t MIB = 1024 * 1024;
// The first size that a client comparing acknowledgements with the whole block counter loses.
constexpr std::size_t FIRST_WRAPPING_SIZE = 33553920;

using Bytes = std::vector<char>;

Bytes Pattern(std::size_t size, unsigned seed) {
    Bytes b(size);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        b[i] = static_cast<char>(x >> 24);
    }
    return b;
}

// nftables rules that drop `percent` % of the UDP datagrams leaving and reaching `device` at
// random, on the link, not in the sender's output path: the kernel reports a drop there to the
// sender as a failed send, which no lost datagram on a wire is. With `sparedAck`, the
// acknowledgement of that block (its low 16 bits) always leaves: a server that ends its side on
// sending the last acknowledgement (atftpd, the simulator; RFC 1350 allows it) can't say it again,
// so no client could get past that one loss, and ours rightly reports no success without it.
std::string LossRules(const std::string& device, int percent, std::int64_t sparedAck = -1) {
    const std::string drop =
        "meta l4proto udp numgen random mod 100 < " + std::to_string(percent) + " drop";
    const std::string spare = sparedAck < 0 ? ""
                                            : "udp length 12 @th,64,32 " +
                                                  std::to_string(0x40000 | (sparedAck & 0xFFFF)) +
                                                  " accept; ";
    return "table netdev loss {\n"
           "  chain out { type filter hook egress device " +
           device + " priority 0; " + spare + drop +
           "; }\n"
           "  chain in { type filter hook ingress device " +
           device + " priority 0; " + drop +
           "; }\n"
           "}\n";
}

/// The last block of a file sent in blocks of the default size.
std::int64_t LastBlock(std::size_t size) {
    return static_cast<std::int64_t>(size / TFTP_DEFAULT_BLKSIZE) + 1;
}

Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FirstProgram(std::initializer_list<const char*> paths) {
    for (const char* p : paths) {
        if (access(p, X_OK) == 0) return p;
    }
    return "";
}

enum class Server { TftpdHpa, Atftpd };

std::string ServerName(const ::testing::TestParamInfo<Server>& info) {
    return info.param == Server::TftpdHpa ? "TftpdHpa" : "Atftpd";
}

// One of Debian's servers on port 69 in a namespace with only lo, storing into a folder of the
// test's own.
class DebianServer : public ::testing::TestWithParam<Server> {
  protected:
    void SetUp() override {
        const std::string why = LabUnavailableReason();
        if (!why.empty()) GTEST_SKIP() << why;
        const bool hpa = GetParam() == Server::TftpdHpa;
        const std::string program =
            hpa ? FirstProgram({"/usr/sbin/in.tftpd"})
                : FirstProgram({"/usr/sbin/atftpd", "/opt/vantrel-peers/atftpd/usr/sbin/atftpd"});
        if (program.empty()) {
            GTEST_SKIP() << (hpa ? "tftpd-hpa" : "atftpd") << " not installed: run "
                         << "tools/install-deps.sh";
        }
        m_lab = std::make_unique<NetnsLab>();
        m_ns = m_lab->AddNamespace("peer");
        m_clientNs = m_ns;
        m_local = std::filesystem::path(m_lab->WriteFile("local", "")).parent_path() / "local.d";
        m_served = m_local.parent_path() / "served";
        std::filesystem::create_directories(m_local);
        std::filesystem::create_directories(m_served);
        chmod(m_served.c_str(), 0777);
        // tftpd-hpa can't resolve an address of lo in a namespace without another address, so
        // it listens on all of them: lo is all there is.
        const std::vector<std::string> argv =
            hpa ? std::vector<std::string>{program,           "-L", "-c", "-p", "-u", "root", "-s",
                                           m_served.string(), "-a", ":69"}
                : std::vector<std::string>{program, "--daemon",  "--no-fork", "--port",
                                           "69",    "--user",    "root",      "--group",
                                           "root",  "--logfile", "-",         m_served.string()};
        m_server = m_lab->Spawn(m_ns, argv);
        ASSERT_TRUE(Listening()) << m_lab->LogOf(m_server);
    }

    bool Listening() {
        for (int i = 0; i < 250; ++i) {
            std::string out;
            m_lab->RunIn(m_ns, {"ss", "-Hlun", "sport = :69"}, &out, nullptr);
            if (!out.empty()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::string LocalFile(const std::string& name, const Bytes& content) {
        const std::string path = (m_local / name).string();
        std::ofstream(path, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        return path;
    }

    /// The server may still be closing the file when the last acknowledgement arrives.
    ::testing::AssertionResult Stored(const std::string& name, const Bytes& content) {
        const std::string path = (m_served / name).string();
        for (int i = 0; i < 100; ++i) {
            if (ReadFile(path) == content) return ::testing::AssertionSuccess();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return ::testing::AssertionFailure() << name << ": " << ReadFile(path).size()
                                             << " bytes stored, " << content.size() << " sent\n"
                                             << m_lab->LogOf(m_server);
    }

    int Upload(const std::string& path, int retries = 0) {
        RecordingWindow window(WM_UPLOAD_DONE);
        return Upload(path, window, retries);
    }
    int Upload(const std::string& path, RecordingWindow& window, int retries) {
        const NetnsLab::Enter inLab(m_clientNs);
        FirmwareUploader uploader;
        uploader.SetRetries(retries);
        if (uploader.StartUpload(window.Handle(), AddressNet(m_serverIp.c_str()), htons(69),
                                 path.c_str()) != 0) {
            return -1;
        }
        const int result = static_cast<int>(window.Run());
        m_granted = uploader.Granted();
        return result;
    }

    int Cli(const std::vector<std::string>& args, std::string* err) {
        std::vector<std::string> argv{VANTREL_CLI_PATH, "upload", "--ip", m_serverIp};
        argv.insert(argv.end(), args.begin(), args.end());
        return m_lab->RunIn(m_clientNs, argv, nullptr, err);
    }

    /// Puts the client into a namespace of its own, linked to the server's, where `percent` of
    /// the UDP datagrams leaving and reaching the server's link are dropped at random (LossRules).
    void LossyLink(int percent, std::int64_t sparedAck = -1) {
        m_clientNs = m_lab->AddNamespace("client");
        m_lab->Link(m_ns, "srv0", m_clientNs, "cli0");
        m_lab->Address(m_ns, "srv0", "10.213.0.1/24");
        m_lab->Address(m_clientNs, "cli0", "10.213.0.2/24");
        m_serverIp = "10.213.0.1";
        Nft(LossRules("srv0", percent, sparedAck));
    }

    /// The server's link stops carrying UDP either way.
    void ServerVanishes() {
        Nft("add rule netdev loss out meta l4proto udp drop\n"
            "add rule netdev loss in meta l4proto udp drop\n");
    }

    void Nft(const std::string& rules) {
        std::string err;
        const int rc =
            m_lab->RunIn(m_ns, {"nft", "-f", m_lab->WriteFile("rules.nft", rules)}, nullptr, &err);
        ASSERT_EQ(rc, 0) << err;
    }

    std::unique_ptr<NetnsLab> m_lab;
    std::string m_ns, m_clientNs;
    std::string m_serverIp = "127.0.0.1";
    std::filesystem::path m_local, m_served;
    pid_t m_server = 0;
    TftpGranted m_granted;  // what the last Upload's server granted
};

// The request asks for blksize, windowsize and tsize: each server grants what it takes.
TEST_P(DebianServer, FilesOfEverySizeArriveByteIdentical) {
    std::vector<std::size_t> sizes = {0, 1467, 1468, 1469, 1 * MIB};
    // Beyond what plain 512-byte blocks can number without wrapping.
    if (LARGE_FILES) sizes.push_back(32 * MIB + 1);
    for (const std::size_t size : sizes) {
        SCOPED_TRACE(size);
        const std::string name = "fw-" + std::to_string(size) + ".bin";
        const Bytes content = Pattern(size, static_cast<unsigned>(size));
        EXPECT_EQ(Upload(LocalFile(name, content)), UPLOAD_OK);
        EXPECT_TRUE(Stored(name, content));
        // tftpd-hpa takes blksize and tsize; Debian's atftpd takes windowsize for a write too.
        EXPECT_EQ(m_granted.blockSize, TFTP_DEFAULT_BLKSIZE);
        EXPECT_EQ(m_granted.windowSize, GetParam() == Server::Atftpd ? TFTP_DEFAULT_WINDOWSIZE : 1);
    }
}

TEST_P(DebianServer, ConsoleCommandReportsTheTransfer) {
    const std::size_t size = LARGE_FILES ? FIRST_WRAPPING_SIZE : 513;
    const Bytes content = Pattern(size, 3);
    std::string err;
    // Plain, so that past 65535 blocks the block numbers wrap to 0.
    EXPECT_EQ(Cli({"--plain", LocalFile("image.bin", content)}, &err), 0) << err;
    EXPECT_EQ(err, "Uploading firmware ...\nFirmware upload finished OK.\n")
        << "no progress bar when stderr is not a terminal";
    EXPECT_TRUE(Stored("image.bin", content));

    // The server can't write over a folder: it answers with an ERROR packet.
    std::filesystem::create_directory(m_served / "taken.bin");
    EXPECT_EQ(Cli({LocalFile("taken.bin", Pattern(100, 4))}, &err), 1);
    // The status line keeps its text; the device's own words follow it.
    EXPECT_EQ(err, "Uploading firmware ...\nFirmware upload error.\nThe device said \"" +
                       std::string(GetParam() == Server::TftpdHpa ? "Is a directory"
                                                                  : "Access violation") +
                       "\".\n");
}

// Another upload on this computer holds port 54321: this one goes from another port and says
// so, and the file arrives.
TEST_P(DebianServer, ConsoleUploadBesideAnotherGoesFromAnotherPort) {
    UdpSocket holder;
    {
        const NetnsLab::Enter inLab(m_clientNs);
        holder.Reset(OpenUdpSocket(0, TFTP_CLIENT_PORT));
    }
    ASSERT_TRUE(holder);
    const Bytes content = Pattern(3000, 9);
    std::string err;
    EXPECT_EQ(Cli({LocalFile("beside.bin", content)}, &err), 0) << err;
    EXPECT_NE(err.find("Port 54321 was in use (another upload on this computer): the firmware "
                       "went from port "),
              std::string::npos)
        << err;
    EXPECT_TRUE(Stored("beside.bin", content));
}

TEST_P(DebianServer, ConsoleCommandRebootsTheDeviceFirst) {
    SocketHandle device = NO_SOCKET;
    {
        const NetnsLab::Enter inLab(m_ns);
        // Shared, like a device beside the tool's own wildcard socket on the same port.
        device = OpenSharedUdpSocket(AddressNet("127.0.0.1"), MANAGEMENT_PORT);
    }
    ASSERT_NE(device, NO_SOCKET);
    const Bytes content = Pattern(2000, 5);
    std::string err;
    EXPECT_EQ(Cli({"--reboot-first", "--port", "69", LocalFile("fw.bin", content)}, &err), 0)
        << err;
    char command[64];
    ArrivedDatagram arrived{};
    ASSERT_EQ(WaitReadable(&device, 1, 0), 0) << "the reboot command came first";
    ASSERT_EQ(ReadArrivedDatagram(device, command, sizeof(command), &arrived), Arrival::Taken);
    EXPECT_EQ(arrived.size, 27);
    EXPECT_EQ(static_cast<std::uint8_t>(command[26]), CMD_REBOOT);
    CloseUdpSocket(device);
    EXPECT_TRUE(Stored("fw.bin", content));
}

TEST_P(DebianServer, WithRetriesTwoPercentLossBothWaysStillDeliversTheFile) {
    if (!LOSSY_RUNS) GTEST_SKIP() << "lossy runs: normal build only";
    const Bytes content = Pattern(1 * MIB, 6);
    // tftpd-hpa says its last acknowledgement again when the last block comes again; atftpd
    // doesn't.
    LossyLink(2, GetParam() == Server::Atftpd ? LastBlock(content.size()) : -1);
    const std::string path = LocalFile("lossy.bin", content);
    std::string err;
    // Windows of 16 blocks of 1468 through atftpd, blocks of 1468 through tftpd-hpa.
    EXPECT_EQ(Cli({"--retries", "5", path}, &err), 0) << err;
    EXPECT_EQ(err, "Uploading firmware ...\nFirmware upload finished OK.\n");
    EXPECT_TRUE(Stored("lossy.bin", content));

    // Plain and without retries the first lost datagram ends the transfer, as it always did.
    // (In a window, a lost block that the server reports by acknowledging the one before it
    // costs no wait at all.)
    EXPECT_EQ(Cli({"--plain", path}, &err), 1);
    EXPECT_EQ(err.find("OK"), std::string::npos) << err;
}

/// Makes the server vanish once the transfer has passed a few percent, and keeps the time of it.
class VanishingWindow : public RecordingWindow {
  public:
    explicit VanishingWindow(std::function<void()> vanish)
        : RecordingWindow(WM_UPLOAD_DONE), m_vanish(std::move(vanish)) {}
    void OnWindowMessage(std::uint32_t msg, std::uint32_t wParam, std::uint32_t lParam) override {
        if (msg == WM_UPLOAD_PROGRESS && lParam >= 5 && m_vanish) {
            m_vanish();
            m_vanish = nullptr;
            vanishedAt = std::chrono::steady_clock::now();
        }
        RecordingWindow::OnWindowMessage(msg, wParam, lParam);
    }
    std::chrono::steady_clock::time_point vanishedAt;

  private:
    std::function<void()> m_vanish;
};

TEST_P(DebianServer, WithRetriesAServerThatVanishesEndsTheTransferWithATimeout) {
    constexpr int RETRIES = 3;
    if (!LOSSY_RUNS) GTEST_SKIP() << "lossy runs: normal build only";
    LossyLink(0);
    VanishingWindow window([this] { ServerVanishes(); });
    EXPECT_EQ(Upload(LocalFile("gone.bin", Pattern(16 * MIB, 7)), window, RETRIES), UPLOAD_TIMEOUT);
    const auto took = std::chrono::steady_clock::now() - window.vanishedAt;
    // Each resend waits at most 2 s, the last copy the usual 10 s; one second of slack for the
    // clock's whole seconds.
    EXPECT_LE(took, std::chrono::seconds(RETRIES * 2 + 10 + 1));
    EXPECT_GE(took, std::chrono::seconds(9));
}

INSTANTIATE_TEST_SUITE_P(Peers, DebianServer, ::testing::Values(Server::TftpdHpa, Server::Atftpd),
                         ServerName);

// A host namespace (its name in *host) at 10.77.0.1 on a link to a namespace where the simulator
// plays the devices of `devicesJson`; returns the folder it stores uploads in.
std::filesystem::path SimulatedLan(NetnsLab& lab, const std::string& devicesJson, std::string* host,
                                   std::string* lanOut = nullptr, pid_t* simulator = nullptr) {
    *host = lab.AddNamespace("host");
    const std::string lan = lab.AddNamespace("lan");
    if (lanOut != nullptr) *lanOut = lan;
    lab.Link(*host, "lan0", lan, "eth0");
    lab.Address(*host, "lan0", "10.77.0.1/24");
    const std::string devices = lab.WriteFile("devices.json", devicesJson);
    const std::filesystem::path store =
        std::filesystem::path(lab.WriteFile("fw.bin", "")).parent_path() / "store";
    std::filesystem::create_directories(store);
    const pid_t pid = lab.Spawn(lan,
                                {VANTREL_DEVSIM_PATH, "--config", devices, "--assign-addresses",
                                 "--interface", "eth0", "--tftp-dir", store.string()},
                                "ready");
    if (simulator != nullptr) *simulator = pid;
    return store;
}

TEST(MultiUpload, EveryDeviceGetsTheFileAndItsOwnResult) {
    const std::string why = LabUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << why;
    NetnsLab lab;
    std::string host;
    // One device writes slowly, one refuses the third block: each keeps its own pace and result.
    const std::filesystem::path store = SimulatedLan(lab, R"({"devices": [
        {"ip": "10.77.0.10"},
        {"ip": "10.77.0.11", "tftp_write_delay_ms": 3},
        {"ip": "10.77.0.12", "tftp_error": 3},
        {"ip": "10.77.0.13", "tftp_drop_ack": 5}]})",
                                                     &host);
    const Bytes content = Pattern(300 * 512 + 7, 8);
    const std::string file =
        lab.WriteFile("multi.bin", std::string(content.begin(), content.end()));

    std::string out, err;
    const std::string inventory = lab.WriteFile("inventory.db", "");
    std::filesystem::remove(inventory);
    EXPECT_EQ(lab.RunIn(host,
                        {VANTREL_CLI_PATH, "upload", "--store", inventory, "--ip", "10.77.0.10",
                         "--ip", "10.77.0.11", "--ip", "10.77.0.12", "--json", file},
                        &out, &err),
              1)
        << err;
    const auto rows = nlohmann::json::parse(out);
    ASSERT_EQ(rows.size(), 3u) << out;
    EXPECT_EQ(rows[0]["ip"], "10.77.0.10");
    EXPECT_EQ(rows[0]["result"], "OK");
    EXPECT_EQ(rows[1]["result"], "OK");
    EXPECT_EQ(rows[2]["ip"], "10.77.0.12");
    EXPECT_EQ(rows[2]["result"], "protocol error");
    EXPECT_EQ(rows[2]["device_said"], "Disk full or allocation exceeded.");
    EXPECT_FALSE(rows[0].contains("device_said"));
    EXPECT_EQ(ReadFile((store / "10.77.0.10" / "multi.bin").string()), content);
    EXPECT_EQ(ReadFile((store / "10.77.0.11" / "multi.bin").string()), content);
    EXPECT_FALSE(std::filesystem::exists(store / "10.77.0.12" / "multi.bin"));
    // Each device's record names the firmware by its digest and size, whatever the result.
    for (const char* device : {"10.77.0.10", "10.77.0.12"}) {
        SCOPED_TRACE(device);
        std::string history;
        ASSERT_EQ(
            lab.RunIn(host,
                      {VANTREL_CLI_PATH, "history", "--store", inventory, "--ip", device, "--json"},
                      &history, &err),
            0)
            << err;
        const auto events = nlohmann::json::parse(history);
        ASSERT_EQ(events.size(), 1u) << history;
        EXPECT_EQ(events[0]["firmware_size"], content.size());
        EXPECT_EQ(events[0]["firmware_sha256"],
                  Sha256Hex(std::string_view(content.data(), content.size())));
    }

    // All acknowledged: exit 0, and the table names each device.
    EXPECT_EQ(
        lab.RunIn(host,
                  {VANTREL_CLI_PATH, "upload", "--ip", "10.77.0.10", "--ip", "10.77.0.11", file},
                  &out, &err),
        0)
        << err;
    EXPECT_NE(out.find("10.77.0.11       OK"), std::string::npos) << out;
    // A lost acknowledgement costs one device a resend, not the others their transfers.
    EXPECT_EQ(lab.RunIn(host,
                        {VANTREL_CLI_PATH, "upload", "--ip", "10.77.0.13", "--ip", "10.77.0.11",
                         "--retries", "1", file},
                        &out, &err),
              0)
        << err << out;
    EXPECT_EQ(ReadFile((store / "10.77.0.13" / "multi.bin").string()), content);
    EXPECT_EQ(
        lab.RunIn(host,
                  {VANTREL_CLI_PATH, "upload", "--ip", "10.77.0.10", "--ip", "10.77.0.10", file},
                  &out, &err),
        2)
        << "one device twice can't be told apart";
}

// A flood of write requests from new ports opens a bounded number of transfers on the simulator;
// the rest are refused with an ERROR packet instead of each holding a socket and a part file.
TEST(SimulatedTftp, AFloodOfWriteRequestsOpensABoundedNumberOfTransfers) {
    const std::string why = LabUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << why;
    NetnsLab lab;
    std::string host;
    SimulatedLan(lab, R"({"devices": [{"ip": "10.77.0.10"}]})", &host);

    const NetnsLab::Enter inHost(host);
    constexpr std::size_t REQUESTS = devsim::TFTP_MAX_TRANSFERS_PER_DEVICE + 6;
    std::vector<UdpSocket> clients;
    const char request[] = "\0\2flood.bin\0octet";
    for (std::size_t i = 0; i < REQUESTS; ++i) {
        clients.emplace_back(OpenUdpSocket(0, 0));
        ASSERT_TRUE(clients.back());
        sockaddr_in device{};
        device.sin_addr.s_addr = inet_addr("10.77.0.10");
        device.sin_port = htons(69);
        ASSERT_EQ(SendDatagram(clients.back().Get(), &device, request, sizeof(request)), 0);
    }
    std::size_t accepted = 0, refused = 0;
    for (const UdpSocket& client : clients) {
        std::uint8_t reply[600];
        ArrivedDatagram arrived{};
        ASSERT_EQ(WaitReadable(client.Address(), 1, 5000), 0);
        ASSERT_EQ(ReadArrivedDatagram(client.Get(), reply, sizeof(reply), &arrived),
                  Arrival::Taken);
        ASSERT_GE(arrived.size, 4);
        if (reply[1] == 4) ++accepted;
        if (reply[1] == 5) ++refused;
    }
    EXPECT_EQ(accepted, devsim::TFTP_MAX_TRANSFERS_PER_DEVICE);
    EXPECT_EQ(refused, REQUESTS - devsim::TFTP_MAX_TRANSFERS_PER_DEVICE);
}

// Each simulated device takes the options as configured; every one gets the file whole, the one
// that refuses them by a second, plain request, which the table and the JSON mark.
TEST(SimulatedTftp, OptionsAsEachDeviceTakesThemAndTheFallbacks) {
    const std::string why = LabUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << why;
    NetnsLab lab;
    std::string host;
    pid_t simulator = 0;
    const std::filesystem::path store = SimulatedLan(lab, R"({"devices": [
        {"ip": "10.77.0.10", "tftp_options": "windowsize"},
        {"ip": "10.77.0.11", "tftp_options": "blksize"},
        {"ip": "10.77.0.12", "tftp_options": "none"},
        {"ip": "10.77.0.13", "tftp_options": "error"}]})",
                                                     &host, nullptr, &simulator);
    // In 512-byte blocks, past block 65535 the numbers wrap to 0 inside a window.
    const std::size_t size = LARGE_FILES ? 32 * MIB + 1 : 300 * 512 + 7;
    const Bytes big = Pattern(size, 9);
    const std::string bigFile = lab.WriteFile("big.bin", std::string(big.begin(), big.end()));
    std::string out, err;
    EXPECT_EQ(
        lab.RunIn(host,
                  {VANTREL_CLI_PATH, "upload", "--ip", "10.77.0.10", "--blksize", "512", bigFile},
                  &out, &err),
        0)
        << err;
    EXPECT_EQ(err, "Uploading firmware ...\nFirmware upload finished OK.\n");
    EXPECT_TRUE(ReadFile((store / "10.77.0.10" / "big.bin").string()) == big);

    const Bytes content = Pattern(300 * 1468 + 7, 10);
    const std::string file = lab.WriteFile("fw.bin", std::string(content.begin(), content.end()));
    EXPECT_EQ(lab.RunIn(host,
                        {VANTREL_CLI_PATH, "upload", "--ip", "10.77.0.10", "--ip", "10.77.0.11",
                         "--ip", "10.77.0.12", "--ip", "10.77.0.13", "--json", file},
                        &out, &err),
              0)
        << err;
    const auto rows = nlohmann::json::parse(out);
    ASSERT_EQ(rows.size(), 4u) << out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].dump());
        EXPECT_EQ(rows[i]["result"], "OK");
        EXPECT_EQ(rows[i].contains("plain"), i == 3);
        const std::string ip = rows[i]["ip"];
        EXPECT_TRUE(ReadFile((store / ip / "fw.bin").string()) == content);
    }
    // One device: the console says the options were refused.
    EXPECT_EQ(lab.RunIn(host, {VANTREL_CLI_PATH, "upload", "--ip", "10.77.0.13", file}, &out, &err),
              0);
    EXPECT_NE(err.find("refused the TFTP options"), std::string::npos) << err;
    EXPECT_NE(err.find("finished OK"), std::string::npos) << err;
    // What each device granted, as its log tells.
    const std::string log = lab.LogOf(simulator);
    for (const char* granted :
         {"10.77.0.10: write of \"big.bin\" from 10.77.0.1:54321 started, transfer port",
          "blocks of 512, window 16", "blocks of 1468, window 16", "blocks of 1468, window 1\n",
          "10.77.0.13: write of \"fw.bin\" from 10.77.0.1:54321 refused: options"}) {
        EXPECT_NE(log.find(granted), std::string::npos) << granted << "\n" << log;
    }
}

// Lost DATA and lost acknowledgements inside windows are recovered by resending from the first
// block the device hasn't acknowledged.
TEST(SimulatedTftp, WindowsWithRetriesSurviveTwoPercentLossEachWay) {
    if (!LOSSY_RUNS) GTEST_SKIP() << "lossy runs: normal build only";
    const std::string why = LabUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << why;
    NetnsLab lab;
    std::string host, lan;
    const std::filesystem::path store = SimulatedLan(
        lab, R"({"devices": [{"ip": "10.77.0.10", "tftp_options": "windowsize"}]})", &host, &lan);
    const Bytes content = Pattern(4 * MIB, 11);
    std::string err;
    ASSERT_EQ(
        lab.RunIn(lan,
                  {"nft", "-f",
                   lab.WriteFile("loss.nft", LossRules("eth0", 2, LastBlock(content.size())))},
                  nullptr, &err),
        0)
        << err;
    const std::string file =
        lab.WriteFile("lossy.bin", std::string(content.begin(), content.end()));
    EXPECT_EQ(
        lab.RunIn(host, {VANTREL_CLI_PATH, "upload", "--ip", "10.77.0.10", "--retries", "5", file},
                  nullptr, &err),
        0)
        << err;
    EXPECT_TRUE(ReadFile((store / "10.77.0.10" / "lossy.bin").string()) == content);
}

// With the store on (the default), what the upload refuses at once ends at once: the digest is
// of what the upload read, so nothing opens a FIFO again or reads /dev/zero without end.
TEST(ConsoleUpload, FilesThatCannotBeSentEndAtOnceWithTheStoreOn) {
    const std::string why = LabUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << why;
    NetnsLab lab;
    const std::string ns = lab.AddNamespace("cli");
    const std::string fifo = lab.WriteFile("fifo.bin", "");
    std::filesystem::remove(fifo);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string inventory = lab.WriteFile("inventory.db", "");
    std::filesystem::remove(inventory);
    const struct {
        const char* what;
        std::vector<std::string> args;
    } cases[] = {
        {"a FIFO", {"--ip", "127.0.0.1", fifo}},
        {"/dev/zero to two devices", {"--ip", "127.0.0.1", "--ip", "127.0.0.2", "/dev/zero"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Hung, the command would be ended after its time and report 124.
        std::vector<std::string> argv{"timeout", "20",      VANTREL_CLI_PATH,
                                      "upload",  "--store", inventory};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out, err;
        EXPECT_EQ(lab.RunIn(ns, argv, &out, &err), 1) << err;
        EXPECT_NE((out + err).find("error"), std::string::npos) << out << err;
    }
    std::string journal, err;
    ASSERT_EQ(lab.RunIn(ns, {VANTREL_CLI_PATH, "journal", "--store", inventory, "--json"}, &journal,
                        &err),
              0)
        << err;
    const auto entries = nlohmann::json::parse(journal);
    ASSERT_EQ(entries.size(), 3u) << journal;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry["result"], "error") << entry.dump();
        EXPECT_TRUE(!entry.contains("firmware_sha256") || entry["firmware_sha256"].is_null() ||
                    entry["firmware_sha256"] == "")
            << "nothing was read: " << entry.dump();
    }
}

TEST(ConsoleUpload, UsageErrorsExitTwoAndTheBroadcastAddressIsRefused) {
    const std::string why = LabUnavailableReason();
    if (!why.empty()) GTEST_SKIP() << why;
    NetnsLab lab;
    const std::string ns = lab.AddNamespace("cli");
    const std::string file = lab.WriteFile("fw.bin", "firmware");
    const struct {
        const char* what;
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {"no FILE", {"--ip", "127.0.0.1"}, 2, "FILE is required"},
        {"no --ip", {file}, 2, "--ip is required"},
        {"not an address", {"--ip", "10.0.0.300", file}, 2, "not an IPv4 address"},
        {"port 0", {"--ip", "127.0.0.1", "--port", "0", file}, 2, "--port"},
        {"port 65536", {"--ip", "127.0.0.1", "--port", "65536", file}, 2, "--port"},
        {"blksize 7", {"--ip", "127.0.0.1", "--blksize", "7", file}, 2, "--blksize"},
        {"blksize 65465", {"--ip", "127.0.0.1", "--blksize", "65465", file}, 2, "--blksize"},
        {"windowsize 0", {"--ip", "127.0.0.1", "--windowsize", "0", file}, 2, "--windowsize"},
        {"windowsize 65536",
         {"--ip", "127.0.0.1", "--windowsize", "65536", file},
         2,
         "--windowsize"},
        // Above half the block numbers an old acknowledgement could read as the last one's.
        {"windowsize 32769",
         {"--ip", "127.0.0.1", "--windowsize", "32769", file},
         2,
         "--windowsize"},
        {"missing file",
         {"--ip", "127.0.0.1", file + ".none"},
         2,
         "Please enter correct file name."},
        {"blank file", {"--ip", "127.0.0.1", " \t "}, 2, "Please enter correct file name."},
        // No device can have these: refused before anything is sent, whichever --ip names it.
        {"broadcast",
         {"--ip", "255.255.255.255", file},
         2,
         "255.255.255.255 is the broadcast address of every network"},
        {"broadcast among several devices",
         {"--ip", "127.0.0.1", "--ip", "255.255.255.255", file},
         2,
         "255.255.255.255 is the broadcast address of every network"},
        {"multicast among several devices",
         {"--ip", "127.0.0.1", "--ip", "224.0.0.1", file},
         2,
         "224.0.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> argv{VANTREL_CLI_PATH, "upload"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string err;
        EXPECT_EQ(lab.RunIn(ns, argv, nullptr, &err), c.exitCode);
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
    }
}

}  // namespace
}  // namespace vantrel::test
