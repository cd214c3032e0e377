#pragma once
// The progress window of long jobs: the program's progress panel with the
// job's message, its bar and an "abort" button beside the bar, shown once a job
// has lasted about a second and closed when it ends. A job the main thread
// waits for keeps the window modal while it is shown, and the main thread
// sleeps in the event loop until the worker is done.
#include <QPointer>
#include <QWidget>

// Installs the windows as the program's progress host (made once; a later
// call installs them again when another host took their place).
void installJobProgressWindows();

namespace jobprogress {
// The progress windows open now (tests look at them and press their abort).
QList<QWidget*> openWindows();
// How long a job runs before its window is shown, in milliseconds (tests make it 0).
void setShowDelay(int milliseconds);
} // namespace jobprogress
