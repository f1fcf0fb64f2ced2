#pragma once

// Fills services() with the real Linux parts: QSettings preferences, the desktop, PulseAudio,
// FFmpeg and the local notes library. Only the app's and the tools' entry points call it.
// Main thread, once, after the Qt application object exists.
void installLinuxServices();
