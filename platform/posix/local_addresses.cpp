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
#include <vector>

#include "platform/netlink.h"

namespace vantrel {
namespace {

// Asks the kernel for its IPv4 addresses with one dump request and turns the address messages into
// rows. ReadSystemLocalAddressTable clears the caller's vector and calls ReadFromKernel, which
// sends the request and walks the replies until the end mark. AddRow decodes a message's
// attributes, with PrefixToMaskNet giving the mask. Rows are appended in the order of arrival, and
// a failure midway leaves the vector empty.
std::uint32_t PrefixToMaskNet(unsigned prefix) {
    if (prefix == 0) return 0;
    // A shift by 32 is undefined for a 32-bit value, so prefix 0 has returned above. For 24, (1 <<
    // 8) - 1 is 0xFF and its complement 0xFFFFFF00, stored as the bytes 255, 255, 255, 0.
    const std::uint32_t hostMask = prefix >= 32 ? 0xFFFFFFFFu : ~((1u << (32 - prefix)) - 1);
    // Network order: the first octet in the lowest-addressed byte.
    const std::uint8_t bytes[4] = {
        static_cast<std::uint8_t>(hostMask >> 24), static_cast<std::uint8_t>(hostMask >> 16),
        static_cast<std::uint8_t>(hostMask >> 8), static_cast<std::uint8_t>(hostMask)};
    std::uint32_t maskNet;
    std::memcpy(&maskNet, bytes, 4);
    return maskNet;
}

void AddRow(const nlmsghdr* header, std::vector<LocalAddressRow>* rows) {
    const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(header));
    if (ifa->ifa_family != AF_INET) return;
    // The header's flag field has only 8 bits; an IFA_FLAGS attribute, when the kernel sends one,
    // replaces it with the full 32.
    std::uint32_t flags = ifa->ifa_flags;
    bool haveLocal = false;
    bool haveAddress = false;
    std::uint32_t local = 0;
    std::uint32_t address = 0;
    int length = static_cast<int>(IFA_PAYLOAD(header));
    for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, length); a = RTA_NEXT(a, length)) {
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
    // An interface that vanished since the dump has no name any more; its row stays, with an empty
    // one.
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
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_INET;
    // The port id stays 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(nl.fd(), &request, request.header.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) < 0) {
        return -1;
    }
    // A dump arrives in several datagrams; each fits this buffer (the kernel sizes them to the
    // reader's page-sized buffers).
    std::vector<char> buffer(64 * 1024);
    for (;;) {
        const ssize_t n = recv(nl.fd(), buffer.data(), buffer.size(), 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        int remaining = static_cast<int>(n);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); MessageFits(h, remaining);
             h = NLMSG_NEXT(h, remaining)) {
            if (h->nlmsg_seq != request.header.nlmsg_seq) continue;
            // A dump has no length known beforehand: this mark alone ends it with success.
            if (h->nlmsg_type == NLMSG_DONE) return 0;
            if (h->nlmsg_type == NLMSG_ERROR) return -1;
            if (h->nlmsg_type == RTM_NEWADDR) AddRow(h, rows);
        }
    }
}

}  // namespace

int ReadSystemLocalAddressTable(std::vector<LocalAddressRow>* rows) {
    rows->clear();
    if (ReadFromKernel(rows) != 0) {
        // Rows read before the failure are dropped, so -1 doesn't come with a partial table.
        rows->clear();
        return -1;
    }
    return 0;
}

}  // namespace vantrel
