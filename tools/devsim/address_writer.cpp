// Adding and removing the simulated devices' addresses over rtnetlink, many per message batch.
#include "tools/devsim/address_writer.h"

#include <cerrno>
#include <cstring>

#include "platform/netlink.h"

namespace vantrel {
namespace {

// Acks of one batch must fit the socket's receive buffer, or the kernel drops them.
constexpr std::size_t ADDRESS_BATCH_SIZE = 128;

// One request exactly as it goes out: header, address body, then two attributes with their values
// inline. ApplyAddressChanges keeps these structs in an array and sends it as one contiguous
// buffer, so the field order and the size are part of the message format.
struct AddressMessage {
    nlmsghdr header;
    ifaddrmsg body;
    rtattr localAttribute;
    std::uint32_t local;
    rtattr addressAttribute;
    std::uint32_t address;
};

// The message is cleared first, so fields not set here go out as zero. The prefix must fit the
// single byte of ifa_prefixlen. NLM_F_ACK is added for both request types because
// ApplyAddressChanges waits for one answer per message and would otherwise wait in vain.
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
    message->local = change.addressNet;
    message->addressAttribute.rta_len = RTA_LENGTH(sizeof(std::uint32_t));
    message->addressAttribute.rta_type = IFA_ADDRESS;
    message->address = change.addressNet;
}
// A header of 16 bytes, a body of 8 and two attributes of 8 make 40 bytes. Padding would put the
// next message of a batch somewhere other than where nlmsg_len says it starts.
static_assert(sizeof(AddressMessage) == NLMSG_LENGTH(sizeof(ifaddrmsg)) + 2 * RTA_SPACE(4),
              "the message is laid out as netlink aligns it");

// Sends the changes in batches and collects one ack per change; `tolerated` is an errno that
// counts as success.
int ApplyAddressChanges(const std::vector<LocalAddressChange>& changes, std::uint16_t type,
                        std::uint16_t flags, int tolerated, std::vector<int>* results) {
    results->assign(changes.size(), 0);
    if (changes.empty()) return 0;
    NetlinkSocket nl;
    if (nl.fd() < 0) {
        results->assign(changes.size(), errno);
        return -1;
    }
    // Success acks need not echo the request.
    const int one = 1;
    setsockopt(nl.fd(), SOL_NETLINK, NETLINK_CAP_ACK, &one, sizeof(one));
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    std::vector<AddressMessage> batch(ADDRESS_BATCH_SIZE);
    std::vector<char> buffer(64 * 1024);
    bool allApplied = true;
    // 300 changes go out as batches of 128, 128 and 44. A batch is acknowledged in full before the
    // next one is sent, so at most ADDRESS_BATCH_SIZE acks are outstanding.
    for (std::size_t first = 0; first < changes.size(); first += ADDRESS_BATCH_SIZE) {
        const std::size_t left = changes.size() - first;
        const std::size_t count = left < ADDRESS_BATCH_SIZE ? left : ADDRESS_BATCH_SIZE;
        // Sequence numbers start at 1 so that 0 never names a change.
        for (std::size_t i = 0; i < count; ++i) {
            FillAddressMessage(&batch[i], type, flags, static_cast<std::uint32_t>(first + i + 1),
                               changes[first + i]);
        }
        const std::size_t bytes = count * sizeof(AddressMessage);
        ssize_t sent;
        do {
            sent = sendto(nl.fd(), batch.data(), bytes, 0, reinterpret_cast<sockaddr*>(&kernel),
                          sizeof(kernel));
        } while (sent < 0 && errno == EINTR);
        if (sent != static_cast<ssize_t>(bytes)) {
            // A short send sets no errno, so it is reported as EIO. The results of earlier batches
            // stay as they were acknowledged.
            const int error = sent < 0 ? errno : EIO;
            for (std::size_t i = first; i < changes.size(); ++i) (*results)[i] = error;
            return -1;
        }
        std::size_t acked = 0;
        // The acks of one batch may be spread over several reads, and one read may hold many acks,
        // so the loop counts acks rather than reads.
        while (acked < count) {
            const ssize_t n = recv(nl.fd(), buffer.data(), buffer.size(), 0);
            if (n < 0) {
                if (errno == EINTR) continue;
                const int error = errno;
                for (std::size_t i = first; i < changes.size(); ++i) (*results)[i] = error;
                return -1;
            }
            int remaining = static_cast<int>(n);
            for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); MessageFits(h, remaining);
                 h = NLMSG_NEXT(h, remaining)) {
                if (h->nlmsg_type != NLMSG_ERROR) continue;
                const std::size_t index = h->nlmsg_seq;
                // A sequence number is the change's index plus one. In the second batch `first` is
                // 128, so 129 to 256 are accepted and fill results 128 to 255; other numbers
                // belong to no change of this batch.
                if (index <= first || index > first + count) continue;
                const auto* ack = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                const int error = ack->error < 0 ? -ack->error : 0;
                (*results)[index - 1] = error == tolerated ? 0 : error;
                if (error != 0 && error != tolerated) allApplied = false;
                ++acked;
            }
        }
    }
    return allApplied ? 0 : -1;
}

}  // namespace

// NLM_F_EXCL turns an address that the interface already has into an error, and no errno is
// tolerated here, so callers should leave out addresses that are already present.
int AddLocalAddresses(const std::vector<LocalAddressChange>& changes, std::vector<int>* results) {
    return ApplyAddressChanges(changes, RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL, 0, results);
}

int RemoveLocalAddresses(const std::vector<LocalAddressChange>& changes,
                         std::vector<int>* results) {
    return ApplyAddressChanges(changes, RTM_DELADDR, 0, EADDRNOTAVAIL, results);
}

}  // namespace vantrel
