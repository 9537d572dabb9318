// The floor of a lock-step upload: N rounds of 516 bytes out and 4 bytes back over UDP, between
// this process and a forked echo peer, with nothing else done per round.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

// Times a strict send-and-wait loop over loopback UDP. The child answers each datagram it receives
// with a short one, while the parent sends the next only after the previous answer has come. Both
// loops run the same number of rounds, which is how the child knows when to exit.
constexpr int DATA_SIZE = 516;
constexpr int ACK_SIZE = 4;

// Ends the process on failure, so callers use the descriptor unchecked.
int BoundSocket(std::uint16_t port) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    local.sin_port = htons(port);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return s;
}

sockaddr_in Loopback(std::uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ROUNDS\n", argv[0]);
        return 2;
    }
    const long rounds = std::atol(argv[1]);
    const std::uint16_t clientPort = 54321, peerPort = 54322;
    // Bound before the fork, so that a datagram sent before the child first runs waits in the
    // socket's queue instead of meeting a closed port.
    const int peer = BoundSocket(peerPort);
    const pid_t child = fork();
    if (child == 0) {
        char buffer[2048];
        sockaddr_in to = Loopback(clientPort);
        for (long i = 0; i < rounds; ++i) {
            if (recv(peer, buffer, sizeof(buffer), 0) < 0) _exit(1);
            // Sends back the first 4 bytes of what arrived; the parent checks only the length.
            sendto(peer, buffer, ACK_SIZE, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        }
        _exit(0);
    }
    // The child keeps its own copy of the descriptor, so the port stays bound.
    close(peer);
    const int client = BoundSocket(clientPort);
    sockaddr_in to = Loopback(peerPort);
    char data[DATA_SIZE] = {};
    char ack[1024];
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < rounds; ++i) {
        sendto(client, data, sizeof(data), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        if (recv(client, ack, sizeof(ack), 0) != ACK_SIZE) return 1;
    }
    // Taken before waitpid, so that the child's exit isn't timed.
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    int status = 0;
    waitpid(child, &status, 0);
    std::printf("%ld rounds in %.3f s\n", rounds, elapsed.count());
    return 0;
}
