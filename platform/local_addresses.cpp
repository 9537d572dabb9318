// Local IPv4 address table from an rtnetlink address dump; it carries the primary flag that
// getifaddrs() drops.
#include "platform/local_addresses.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <vector>

namespace vantrel {
namespace {

std::mutex g_sourceMutex;
std::function<int(std::vector<LocalAddressRow>*)> g_testSource;  // under g_sourceMutex

// Owns the descriptor for one scope, so each return path of ReadFromKernel and ApplyAddressChanges
// closes it. Callers check fd() for a negative value before use.
class NetlinkSocket {
  public:
    NetlinkSocket() : m_fd(socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)) {}
    ~NetlinkSocket() {
        if (m_fd >= 0) close(m_fd);
    }
    int fd() const { return m_fd; }

  private:
    int m_fd;
};

// NLMSG_OK without its signed/unsigned comparison, which clang warns about.
bool MessageFits(const nlmsghdr* header, int remaining) {
    // The order matters: nlmsg_len may be read only once a whole header is known to be there.
    // NLMSG_NEXT subtracts the aligned length, so `remaining` can drop below zero after the last
    // message; the signed comparison ends the loop then, before the cast to unsigned.
    return remaining >= static_cast<int>(sizeof(nlmsghdr)) &&
           header->nlmsg_len >= sizeof(nlmsghdr) &&
           header->nlmsg_len <= static_cast<std::uint32_t>(remaining);
}

std::uint32_t PrefixToMaskNet(unsigned prefix) {
    // Prefix 0 would shift a 32-bit value by 32, which is undefined, so it is answered apart.
    if (prefix == 0) return 0;
    // For prefix 24, 1 << 8 is 256, less 1 is 0xFF, inverted 0xFFFFFF00: the bytes 255, 255, 255,
    // 0.
    const std::uint32_t hostMask = prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
    // Network order: the first octet in the lowest-addressed byte.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(hostMask >> 24), static_cast<std::uint8_t>(hostMask >> 16),
        static_cast<std::uint8_t>(hostMask >> 8), static_cast<std::uint8_t>(hostMask)};
    std::uint32_t maskNet;
    // Copying bytes rather than a value gives network order whatever the host's byte order.
    std::memcpy(&maskNet, bytes, 4);
    return maskNet;
}

void AddRow(const nlmsghdr* header, std::vector<LocalAddressRow>* rows) {
    const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
    if (ifa->ifa_family != AF_INET) return;
    // The header's flags field has only 8 bits; an IFA_FLAGS attribute, when present, replaces it
    // with the full 32 below.
    std::uint32_t flags = ifa->ifa_flags;
    bool haveLocal = false;
    bool haveAddress = false;
    std::uint32_t local = 0;
    std::uint32_t address = 0;
    int length = static_cast<int>(IFA_PAYLOAD(header));
    // RTA_NEXT also reduces `length`, which is how RTA_OK finds the end.
    for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
        // The payload size is checked before four bytes are copied; a shorter attribute is passed
        // over as if absent.
        if (a->rta_type == IFA_LOCAL && RTA_PAYLOAD(a) >= 4) {
            std::memcpy(&local, RTA_DATA(a), 4);
            haveLocal = true;
        } else if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) >= 4) {
            std::memcpy(&address, RTA_DATA(a), 4);
            haveAddress = true;
        } else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= 4) {
            std::memcpy(&flags, RTA_DATA(a), 4);
        }
    }
    // On point-to-point links IFA_ADDRESS is the peer; IFA_LOCAL is always our own.
    if (!haveLocal && !haveAddress) return;
    LocalAddressRow row;
    row.addressNet = haveLocal ? local : address;
    row.maskNet = PrefixToMaskNet(ifa->ifa_prefixlen);
    row.ifIndex = ifa->ifa_index;
    char name[IF_NAMESIZE] = {};
    // An interface without a name to look up, such as one removed since the dump, keeps its row
    // with an empty name.
    row.ifName = if_indextoname(ifa->ifa_index, name) ? name : "";
    row.primary = (flags & IFA_F_SECONDARY) == 0;
    rows->push_back(std::move(row));
}

int ReadFromKernel(std::vector<LocalAddressRow>* rows) {
    NetlinkSocket nl;
    if (nl.fd() < 0) return -1;
    struct {
        nlmsghdr header;
        ifaddrmsg body;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    // NLM_F_DUMP asks for the whole table; the answer is a run of RTM_NEWADDR messages closed by
    // NLMSG_DONE.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_INET;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(nl.fd(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) < 0) {
        return -1;
    }
    // A dump arrives in several datagrams; each fits this buffer (the kernel sizes them to the
    // reader's page-sized buffers).
    std::vector<char> buffer(64 * 1024);
    // The end of a datagram isn't the end of the dump: only NLMSG_DONE means success. On a
    // failure, rows already added stay in `rows`, and ReadLocalAddressTable clears them.
    for (;;) {
        const ssize_t n = recv(nl.fd(), buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        int remaining = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); MessageFits(h, remaining);
             h = NLMSG_NEXT(h, remaining)) {
            // Replies carry the request's sequence number; anything else isn't an answer to this
            // dump.
            if (h->nlmsg_seq != request.header.nlmsg_seq) continue;
            if (h->nlmsg_type == NLMSG_DONE) return 0;
            if (h->nlmsg_type == NLMSG_ERROR) return -1;
            if (h->nlmsg_type == RTM_NEWADDR) AddRow(h, rows);
        }
    }
}

}  // namespace

int ReadLocalAddressTable(std::vector<LocalAddressRow>* rows) {
    rows->clear();
    {
        // The test source runs with the mutex held, so it must not call ReadLocalAddressTable or
        // SetLocalAddressTableForTesting itself: the mutex isn't recursive. The block ends before
        // the kernel is read, so real reads don't hold it.
        std::lock_guard lock(g_sourceMutex);
        if (g_testSource) return g_testSource(rows);
    }
    if (ReadFromKernel(rows) != 0) {
        // Callers get the full table or an empty one, never part of a dump.
        rows->clear();
        return -1;
    }
    return 0;
}

void SetLocalAddressTableForTesting(std::function<int(std::vector<LocalAddressRow>*)> source) {
    std::lock_guard lock(g_sourceMutex);
    g_testSource = std::move(source);
}

}  // namespace vantrel

namespace vantrel {
namespace {

// Acks of one batch must fit the socket's receive buffer, or the kernel drops them.
constexpr std::size_t ADDRESS_BATCH_SIZE = 128;

// One request as it goes to the kernel. A batch is an array of these sent as one datagram, so the
// size must be a multiple of netlink's 4-byte alignment: 16 + 8 + 2 * 8 = 40 bytes.
struct AddressMessage {
    nlmsghdr header;
    ifaddrmsg body;
    rtattr localAttribute;
    std::uint32_t local;
    rtattr addressAttribute;
    std::uint32_t address;
};

void FillAddressMessage(AddressMessage* message, std::uint16_t type, std::uint16_t flags,
                        std::uint32_t sequence, const LocalAddressChange& change) {
    *message = AddressMessage{};
    message->header.nlmsg_len = sizeof(AddressMessage);
    message->header.nlmsg_type = type;
    message->header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
    message->header.nlmsg_seq = sequence;
    message->body.ifa_family = AF_INET;
    message->body.ifa_prefixlen = static_cast<unsigned char>(change.prefixLength);
    message->body.ifa_index = change.ifIndex;
    message->localAttribute.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
    message->localAttribute.rta_type = IFA_LOCAL;
    // The same address goes into both attributes, since IFA_ADDRESS would otherwise name a peer.
    message->local = change.addressNet;
    message->addressAttribute.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
    message->addressAttribute.rta_type = IFA_ADDRESS;
    message->address = change.addressNet;
}
static_assert(sizeof(AddressMessage) == NLMSG_LENGTH(sizeof(ifaddrmsg)) + 2 * RTA_SPACE(4),
              "the message is laid out as netlink aligns it");

// Sends the changes in batches and collects one ack per change; `tolerated` is an errno that
// counts as success.
int ApplyAddressChanges(const std::vector<LocalAddressChange>& changes, std::uint16_t type,
                        std::uint16_t flags, int tolerated, std::vector<int>* results) {
    // results[i] belongs to changes[i]: 0 for success, otherwise an errno.
    results->assign(changes.size(), 0);
    if (changes.empty()) return 0;
    NetlinkSocket nl;
    if (nl.fd() < 0) {
        results->assign(changes.size(), errno);
        return -1;
    }
    // Success acks need not echo the request.
    const int one = 1;
    // The return value is ignored because the option only shortens the acks; the loop below reads
    // them either way.
    setsockopt(nl.fd(), SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof(one));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::vector<AddressMessage> batch(ADDRESS_BATCH_SIZE);
    std::vector<char> buffer(64 * 1024);
    bool allApplied = true;
    for (std::size_t first = 0; first < changes.size(); first += ADDRESS_BATCH_SIZE) {
        const std::size_t left = changes.size() - first;
        // 300 changes go out as batches of 128, 128 and 44.
        const std::size_t count = left < ADDRESS_BATCH_SIZE ? left : ADDRESS_BATCH_SIZE;
        // Sequence numbers start at 1 so that 0 never names a change.
        for (std::size_t i = 0; i < count; ++i) {
            // The number is the change's index plus 1 over all batches: with first = 128 and i = 1
            // it is 130, and its ack leads back to results[129].
            FillAddressMessage(&batch[i], type, flags, static_cast<std::uint32_t>(first + i + 1),
                               changes[first + i]);
        }
        const std::size_t bytes = count * sizeof(AddressMessage);
        ssize_t sent;
        do {
            sent = sendto(nl.fd(), batch.data(), bytes, 0, reinterpret_cast<sockaddr*>(&kernel),
                          sizeof(kernel));
        } while (sent < 0 && errno == EINTR);
        // A short send has no errno of its own and is reported as EIO. This batch and those after
        // it get the error; earlier batches keep their results.
        if (sent != static_cast<ssize_t>(bytes)) {
            const int error = sent < 0 ? errno : EIO;
            for (std::size_t i = first; i < changes.size(); ++i) (*results)[i] = error;
            return -1;
        }
        std::size_t acked = 0;
        // The next batch waits until this one is fully acked, which keeps the acks outstanding to
        // one batch. One datagram may hold one ack or several.
        while (acked < count) {
            const ssize_t n = recv(nl.fd(), buffer.data(), buffer.size(), 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                // The whole batch takes the receive error, changes already acked included, as do
                // the batches not yet sent.
                for (std::size_t i = first; i < changes.size(); ++i) (*results)[i] = error;
                return -1;
            }
            int remaining = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); MessageFits(h, remaining);
                 h = NLMSG_NEXT(h, remaining)) {
                // Netlink sends an ack as NLMSG_ERROR too, with error 0 for success.
                if (h->nlmsg_type != NLMSG_ERROR) continue;
                const std::size_t index = h->nlmsg_seq;
                // Only this batch's numbers count, 129 to 256 for the second, so `index - 1` stays
                // inside `results`.
                if (index <= first || index > first + count) continue;
                const auto* ack = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                // The kernel reports a negated errno: -EEXIST becomes EEXIST.
                const int error = ack->error < 0 ? -ack->error : 0;
                (*results)[index - 1] = error == tolerated ? 0 : error;
                if (error != 0 && error != tolerated) allApplied = false;
                ++acked;
            }
        }
    }
    // -1 doesn't mean that nothing changed: the other changes stay applied, and `results` tells
    // which failed.
    return allApplied ? 0 : -1;
}

}  // namespace

int AddLocalAddresses(const std::vector<LocalAddressChange>& changes, std::vector<int>* results) {
    // With NLM_F_EXCL an address that is already there is refused with EEXIST rather than altered.
    // The tolerated value 0 excuses no error.
    return ApplyAddressChanges(changes, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, 0, results);
}

int RemoveLocalAddresses(const std::vector<LocalAddressChange>& changes,
                         std::vector<int>* results) {
    // An address that is already gone counts as removed, so a removal can be repeated.
    return ApplyAddressChanges(changes, RTM_DELADDR, 0, EADDRNOTAVAIL, results);
}

// 0 means that no interface has this name; real indexes start at 1.
unsigned InterfaceIndexOf(const std::string& ifName) { return if_nametoindex(ifName.c_str()); }

}  // namespace vantrel
