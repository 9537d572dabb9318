// The window registry behind handles: posts and copy-data sends reach a window only while it lives.
#include "platform/window_messages.h"

#include <cassert>
#include <condition_variable>
#include <mutex>
#include <unordered_map>

namespace vantrel {
namespace {

struct WindowEntry {
    WindowProcedure* procedure;
    std::shared_ptr<MessageDispatcher> dispatcher;
    // `alive` is cleared on the window's own thread, where every handler runs too, so a task
    // that sees it set may call the procedure. Senders wait on `changed` under `mutex`.
    std::mutex mutex;
    std::condition_variable changed;
    bool alive = true;
};

std::mutex g_registryMutex;
std::unordered_map<WindowHandle, std::shared_ptr<WindowEntry>> g_windows;  // under the mutex
WindowHandle g_lastHandle = 0;                                             // under the mutex

std::shared_ptr<WindowEntry> Find(WindowHandle window) {
    std::lock_guard lock(g_registryMutex);
    auto it = g_windows.find(window);
    return it == g_windows.end() ? nullptr : it->second;
}

bool IsAlive(WindowEntry& entry) {
    std::lock_guard lock(entry.mutex);
    return entry.alive;
}

}  // namespace

WindowHandle RegisterWindow(WindowProcedure* procedure,
                            std::shared_ptr<MessageDispatcher> dispatcher) {
    auto entry = std::make_shared<WindowEntry>();
    entry->procedure = procedure;
    entry->dispatcher = std::move(dispatcher);
    std::lock_guard lock(g_registryMutex);
    // Handles are never reused while the process runs: a worker holding a stale one must find
    // nothing rather than a newer window.
    do {
        ++g_lastHandle;
    } while (g_lastHandle == 0 || g_windows.count(g_lastHandle) != 0);
    g_windows.emplace(g_lastHandle, std::move(entry));
    return g_lastHandle;
}

void UnregisterWindow(WindowHandle window) {
    std::shared_ptr<WindowEntry> entry;
    {
        std::lock_guard lock(g_registryMutex);
        auto it = g_windows.find(window);
        if (it == g_windows.end()) return;
        entry = std::move(it->second);
        g_windows.erase(it);
    }
    assert(entry->dispatcher->IsOwnerThread());
    std::lock_guard lock(entry->mutex);
    entry->alive = false;
    entry->changed.notify_all();
}

bool PostWindowMessage(WindowHandle window, std::uint32_t msg, std::uint32_t wParam,
                       std::uint32_t lParam) {
    std::shared_ptr<WindowEntry> entry = Find(window);
    if (!entry) return false;
    // Queued tasks hold the window weakly: the window holds its dispatcher, whose queue holds
    // the tasks, and a strong hold would keep all of it alive once nobody runs the queue.
    entry->dispatcher->Enqueue([weak = std::weak_ptr<WindowEntry>(entry), msg, wParam, lParam] {
        const std::shared_ptr<WindowEntry> target = weak.lock();
        if (target && IsAlive(*target)) target->procedure->OnWindowMessage(msg, wParam, lParam);
    });
    return true;
}

long SendCopyData(WindowHandle window, std::uint32_t tag, const void* data, std::uint32_t size) {
    std::shared_ptr<WindowEntry> entry = Find(window);
    if (!entry) return -1;
    const CopyData copyData{tag, size, data};
    if (entry->dispatcher->IsOwnerThread()) {
        // Queuing to ourselves and waiting would never return.
        return IsAlive(*entry) ? entry->procedure->OnCopyData(copyData) : -1;
    }
    // The slot outlives a sender that gave up: the task may run after the sender returned, and
    // then finds the window dead and touches neither the data nor the sender.
    struct Slot {
        bool done = false;
        long answer = -1;
    };
    auto slot = std::make_shared<Slot>();
    entry->dispatcher->Enqueue([weak = std::weak_ptr<WindowEntry>(entry), slot, copyData] {
        const std::shared_ptr<WindowEntry> target = weak.lock();
        if (!target || !IsAlive(*target)) return;
        const long answer = target->procedure->OnCopyData(copyData);
        std::lock_guard lock(target->mutex);
        slot->answer = answer;
        slot->done = true;
        target->changed.notify_all();
    });
    std::unique_lock lock(entry->mutex);
    entry->changed.wait(lock, [&] { return slot->done || !entry->alive; });
    return slot->done ? slot->answer : -1;
}

}  // namespace vantrel
