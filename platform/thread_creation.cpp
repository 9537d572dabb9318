// The thread-creation test seam, the same on every platform.
#include <atomic>

#include "platform/threads.h"

namespace vantrel {
namespace {
std::atomic<int> g_failFromCall{0};
std::atomic<int> g_creationCalls{0};
}  // namespace

void Thread::FailCreationFromCallForTesting(int n) {
    g_creationCalls = 0;
    g_failFromCall = n;
}

bool Thread::CreationRefusedForTesting() {
    const int call = ++g_creationCalls;
    const int failFrom = g_failFromCall.load();
    return failFrom > 0 && call >= failFrom;
}

}  // namespace vantrel
