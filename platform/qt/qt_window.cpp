// Qt back end of the window messages.
#include "platform/qt/qt_window.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace vantrel {

QtMessageDispatcher::QtMessageDispatcher() : m_queue(std::make_shared<TaskQueue>()) {}

bool QtMessageDispatcher::IsOwnerThread() const {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void QtMessageDispatcher::Enqueue(std::function<void()> task) {
    // The application outlives every window, and windows outlive their workers; without an
    // application there is no loop to run the task, and dropping it is what a gone window gets.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    {
        std::lock_guard lock(m_queue->mutex);
        m_queue->tasks.push_back(std::move(task));
    }
    // One queued call per task: the calls run in the order they were made, each takes the
    // oldest task, so the tasks run in order too.
    QMetaObject::invokeMethod(
        app, [queue = m_queue] { queue->RunOldest(); }, Qt::QueuedConnection);
}

void QtMessageDispatcher::TaskQueue::RunOldest() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex);
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
    }
    task();
}

}  // namespace vantrel
