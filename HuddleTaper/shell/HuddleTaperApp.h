#pragma once

#include "shell/AppDelegate.h"

#include <QApplication>

#include <memory>

// The entry type: the Qt application and the one AppDelegate that lives as long as it.
// There is no main window; closing the last window never ends the process.
class HuddleTaperApp {
public:
    HuddleTaperApp(int& argc, char** argv);
    ~HuddleTaperApp();

    QApplication& application() { return m_app; }
    // Builds the delegate and runs the launch sequence, then the event loop; returns 0 when
    // the loop ends.
    int run(AppDelegate::Dependencies deps);
    AppDelegate* appDelegate() const { return m_appDelegate.get(); }

private:
    QApplication m_app;
    std::unique_ptr<AppDelegate> m_appDelegate;
};
