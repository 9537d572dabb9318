// The rtnetlink socket and message walk that reading and writing the address table share.
#pragma once

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vantrel {

/// An rtnetlink socket, closed with its owner.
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
inline bool MessageFits(const nlmsghdr* header, int remaining) {
    return remaining >= static_cast<int>(sizeof(nlmsghdr)) &&
           header->nlmsg_len >= sizeof(nlmsghdr) &&
           header->nlmsg_len <= static_cast<std::uint32_t>(remaining);
}

}  // namespace vantrel
