#pragma once

#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

class QThread;

// Queues on Qt's event loops. The main queue is the application's event loop; blocks posted
// from one thread run in the order they were posted.
namespace Dispatch {

// Any thread. Runs fn on the main thread at a later turn of the event loop.
void mainAsync(std::function<void()> fn);
// Any thread. As above, but only while owner is alive (the block holds it weakly).
void mainAsync(QObject* owner, std::function<void()> fn);
// Main thread. Runs fn after the delay while owner is alive.
void mainAfter(std::chrono::milliseconds delay, QObject* owner, std::function<void()> fn);
// Any thread. Inline on the main thread, else waits until the main thread has run it.
void mainSync(const std::function<void()>& fn);
bool isMainThread();
// Any thread. Runs fn on the shared pool (user-initiated work off the main thread).
void globalAsync(std::function<void()> fn);

} // namespace Dispatch

// A serial queue: one thread of its own, blocks run one at a time in order.
class SerialQueue {
public:
    explicit SerialQueue(std::string label);
    ~SerialQueue(); // runs what is queued, then joins the thread
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    const std::string& label() const { return m_label; }
    // Any thread.
    void async(std::function<void()> fn);
    // Any thread. Inline when already on this queue.
    void sync(const std::function<void()>& fn);
    bool isCurrent() const;
    // For observers that want delivery on this queue.
    QObject* context() const { return m_context; }

private:
    std::string m_label;
    QThread* m_thread;
    QObject* m_context;
};
