// Windows build: the socket library is Winsock, started at version 2.2.
#include "platform/socket_library.h"

#include <winsock2.h>

#include <atomic>

namespace vantrel {
namespace {
std::atomic<bool> g_failStart{false};
}

int StartSocketLibrary() {
    if (g_failStart.load()) return -1;
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return -1;
    // A library that can't offer 2.2 says so in wVersion and still counts the start.
    if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
        WSACleanup();
        return -1;
    }
    return 0;
}

void CleanupSocketLibrary() { WSACleanup(); }

void FailSocketLibraryStartForTesting(bool fail) { g_failStart.store(fail); }

}  // namespace vantrel
