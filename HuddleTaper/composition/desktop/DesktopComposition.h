#pragma once

#include "shell/AppDelegate.h"

class QObject;

// The app's object graph: the recording graph of the core composition, the desktop services
// (workspace, file dialogs, clipboard) and the managers the windows use. Main thread, once,
// after the Qt application object exists.

// installCoreServices(), then the desktop's own workspace, file panels and clipboard.
void installDesktopServices();

// buildRecordingGraph(), then the permission manager (installed as note composition's automation
// state), the settings store, templates, summaries and launch at login, each as its shared
// instance, and the call detector (watchForCalls).
void buildDesktopGraph();

// The call detector on the sound server's state and the engine, installed as its shared
// instance and living as long as context. Main thread, after buildRecordingGraph().
void watchForCalls(QObject* context);

// The shell's view of the recorder and the windows it opens, as the app wires them. Main
// thread, after buildDesktopGraph().
AppDelegate::Dependencies desktopShellDependencies();

// Desktop notifications for each finished or fault-stopped recording, for as long as context
// lives. Main thread, after buildDesktopGraph().
void postRecordingNotifications(QObject* context);

// The whole app: services, graph, recovery of unfinished recordings, the shell's event loop.
int runDesktopApp(int& argc, char** argv);
