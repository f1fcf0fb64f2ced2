#pragma once

// The app's object graph: the recording graph of the core composition, the desktop services
// (workspace, file dialogs, clipboard) and the managers the windows use. Main thread, once,
// after the Qt application object exists.

// installCoreServices(), then the desktop's own workspace, file panels and clipboard.
void installDesktopServices();

// buildRecordingGraph(), then the permission manager (installed as note composition's automation
// state), the settings store, templates, summaries and launch at login, each as its shared
// instance.
void buildDesktopGraph();

// The whole app: services, graph, recovery of unfinished recordings, the shell's event loop.
int runDesktopApp(int& argc, char** argv);
