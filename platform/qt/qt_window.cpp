// Qt back end of the window messages.
#include "platform/qt/qt_window.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace vantrel {

bool QtMessageDispatcher::IsOwnerThread() const {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

void QtMessageDispatcher::Enqueue(std::function<void()> task) {
    // The application outlives every window, and windows outlive their workers; without an
    // application there is no loop to run the task, and dropping it is what a gone window gets.
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(app, std::move(task), Qt::QueuedConnection);
}

}  // namespace vantrel
