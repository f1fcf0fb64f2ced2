/*
 * Runs closures on the main event loop, on the shared thread pool or on a SerialQueue's own
 * thread. Work reaches a given thread by being posted to an object that lives there: the
 * application for the main queue, m_context for a SerialQueue.
 */
#include "Dispatch.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace Dispatch {

static QObject* mainContext() {
    return QCoreApplication::instance();
}

void mainAsync(std::function<void()> fn) {
    QMetaObject::invokeMethod(mainContext(), std::move(fn), Qt::QueuedConnection);
}

void mainAsync(QObject* owner, std::function<void()> fn) {
    QPointer<QObject> weak(owner);
    // The owner is checked on the main thread just before fn runs, so the check holds only for
    // owners that are destroyed on that thread.
    mainAsync([weak, fn = std::move(fn)] {
        if (weak)
            fn();
    });
}

void mainAfter(std::chrono::milliseconds delay, QObject* owner, std::function<void()> fn) {
    QPointer<QObject> weak(owner);
    QTimer::singleShot(delay, mainContext(), [weak, fn = std::move(fn)] {
        if (weak)
            fn();
    });
}

bool isMainThread() {
    // Also false while there is no application object.
    return QCoreApplication::instance() &&
           QThread::currentThread() == QCoreApplication::instance()->thread();
}

void mainSync(const std::function<void()>& fn) {
    // A blocking call to one's own thread would wait forever, hence the inline run.
    if (isMainThread()) {
        fn();
        return;
    }
    // Capturing fn by reference works because the caller is blocked until it has run. The main
    // thread must not be waiting for the caller meanwhile, or both hang.
    QMetaObject::invokeMethod(
        mainContext(), [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

void globalAsync(std::function<void()> fn) {
    QThreadPool::globalInstance()->start(std::move(fn));
}

} // namespace Dispatch

SerialQueue::SerialQueue(std::string label)
    : m_label(std::move(label)), m_thread(new QThread), m_context(new QObject) {
    m_thread->setObjectName(QString::fromStdString(m_label));
    // Calls posted to the context run on the thread it lives on. It has no parent because Qt
    // refuses to move an object that has one.
    m_context->moveToThread(m_thread);
    m_thread->start();
}

SerialQueue::~SerialQueue() {
    // Let queued blocks run, then stop; the context dies on its own thread.
    QObject* context = m_context;
    QMetaObject::invokeMethod(
        context, [context] { delete context; }, Qt::QueuedConnection);
    m_thread->quit();
    // Deleting a QThread that still runs aborts the program, so the join comes first. A block on
    // this queue must therefore not destroy it.
    m_thread->wait();
    delete m_thread;
}

void SerialQueue::async(std::function<void()> fn) {
    QMetaObject::invokeMethod(m_context, std::move(fn), Qt::QueuedConnection);
}

void SerialQueue::sync(const std::function<void()>& fn) {
    if (isCurrent()) {
        fn();
        return;
    }
    // Two queues that sync onto each other at the same time block for good.
    QMetaObject::invokeMethod(
        m_context, [&fn] { fn(); }, Qt::BlockingQueuedConnection);
}

bool SerialQueue::isCurrent() const {
    return QThread::currentThread() == m_thread;
}
