#include "MainQueueScheduler.h"

#include <QCoreApplication>
#include <QTimer>

std::shared_ptr<MainQueueScheduler> MainQueueScheduler::shared() {
    static const auto instance = std::make_shared<MainQueueScheduler>();
    return instance;
}

void MainQueueScheduler::schedule(std::chrono::milliseconds delay, std::shared_ptr<WorkItem> item) {
    // Precise: a coarse timer may fire up to 5 % early, and callers count on the full delay.
    QTimer::singleShot(delay, Qt::PreciseTimer, QCoreApplication::instance(),
                       [item = std::move(item)] { item->perform(); });
}
