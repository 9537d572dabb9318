// A wire with a delay, for the upload benchmark: this kernel has no netem, so two veth ends in a
// namespace of their own are joined by this program, which holds every frame the given time
// before it passes it on, either way. Frames keep their order; nothing is dropped on purpose.
// Usage (in the relay's namespace): delay_relay IF_A IF_B DELAY_MICROSECONDS
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
    Clock::time_point due;
    std::vector<unsigned char> frame;
};

int OpenEnd(const char* name) {
    const int s = socket(AF_PACKET, SOCK_RAW | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (s < 0) return -1;
    sockaddr_ll address{};
    address.sll_family = AF_PACKET;
    address.sll_protocol = htons(ETH_P_ALL);
    address.sll_ifindex = static_cast<int>(if_nametoindex(name));
    if (address.sll_ifindex == 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        return -1;
    }
    // Frames for the MAC beyond this end, and not the ones this program sends out of it.
    packet_mreq promiscuous{};
    promiscuous.mr_ifindex = address.sll_ifindex;
    promiscuous.mr_type = PACKET_MR_PROMISC;
    setsockopt(s, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &promiscuous, sizeof(promiscuous));
    const int one = 1;
    setsockopt(s, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof(one));
    const int buffer = 8 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof(buffer));
    setsockopt(s, SOL_SOCKET, SO_SNDBUFFORCE, &buffer, sizeof(buffer));
    return s;
}

// veth leaves the UDP checksum to the receiver's offload, which a frame read here no longer has:
// an IPv4 UDP datagram goes on without one (checksum 0, "none", as IPv4 allows).
void DropUdpChecksum(std::vector<unsigned char>& frame) {
    if (frame.size() < 14 + 20 + 8 || frame[12] != 0x08 || frame[13] != 0x00) return;
    unsigned char* ip = frame.data() + 14;
    const std::size_t headerLength = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
    const bool firstFragment = ((ip[6] & 0x1F) | ip[7]) == 0;
    if (ip[9] != IPPROTO_UDP || !firstFragment || frame.size() < 14 + headerLength + 8) return;
    ip[headerLength + 6] = 0;
    ip[headerLength + 7] = 0;
}

volatile std::sig_atomic_t g_stop = 0;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: delay_relay IF_A IF_B DELAY_MICROSECONDS\n");
        return 2;
    }
    const int ends[2] = {OpenEnd(argv[1]), OpenEnd(argv[2])};
    if (ends[0] < 0 || ends[1] < 0) {
        std::perror("delay_relay");
        return 1;
    }
    const auto delay = std::chrono::microseconds(std::atoll(argv[3]));
    std::signal(SIGTERM, [](int) { g_stop = 1; });
    std::signal(SIGINT, [](int) { g_stop = 1; });
    std::deque<Held> queues[2];  // queues[i]: frames read on end i, bound for the other end
    std::vector<unsigned char> buffer(70000);
    std::printf("ready\n");
    std::fflush(stdout);
    while (!g_stop) {
        const auto now = Clock::now();
        for (int i = 0; i < 2; ++i) {
            while (!queues[i].empty() && queues[i].front().due <= now) {
                const std::vector<unsigned char>& frame = queues[i].front().frame;
                send(ends[1 - i], frame.data(), frame.size(), 0);
                queues[i].pop_front();
            }
        }
        auto wait = std::chrono::nanoseconds(std::chrono::milliseconds(100));
        for (const auto& queue : queues) {
            if (!queue.empty())
                wait = std::min<std::chrono::nanoseconds>(wait, queue.front().due - now);
        }
        if (wait.count() < 0) wait = std::chrono::nanoseconds(0);
        pollfd fds[2] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}};
        const timespec timeout{static_cast<time_t>(wait.count() / 1000000000),
                               static_cast<long>(wait.count() % 1000000000)};
        if (ppoll(fds, 2, &timeout, nullptr) <= 0) continue;
        const auto arrived = Clock::now();
        for (int i = 0; i < 2; ++i) {
            for (;;) {
                const ssize_t n = recv(ends[i], buffer.data(), buffer.size(), 0);
                if (n <= 0) break;
                Held held{arrived + delay,
                          std::vector<unsigned char>(buffer.begin(), buffer.begin() + n)};
                DropUdpChecksum(held.frame);
                queues[i].push_back(std::move(held));
            }
        }
    }
    return 0;
}
