// The socket library needs no start on Linux; the seam lets the start-up failure be tested.
#include "platform/socket_library.h"

#include <atomic>

namespace vantrel {
namespace {
std::atomic<bool> g_failStart{false};
}

int StartSocketLibrary() { return g_failStart.load() ? -1 : 0; }

void CleanupSocketLibrary() {}

void FailSocketLibraryStartForTesting(bool fail) { g_failStart.store(fail); }

}  // namespace vantrel
