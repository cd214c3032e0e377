#pragma once
// The progress panel of long conversions and exports: a small titled window
// (or the caller's window or box) with an optional message and a determinate
// bar from 0 to 1. The caller shows it as a sheet, sets shown, advances the
// bar and orders the panel out at the end.
#include <QPointer>
#include <QString>

class QLabel;
class QProgressBar;
class QWidget;

struct ProgressPanel {
    int shown = 0;
    QPointer<QWidget> host;   // the window or box holding the views
    int reserved = 0;
    QLabel* label = nullptr;
    QProgressBar* bar = nullptr;
    bool ownsHost = false;

    ProgressPanel() = default;
    ~ProgressPanel();
    ProgressPanel(const ProgressPanel&) = delete;
    ProgressPanel& operator=(const ProgressPanel&) = delete;

    // Builds the panel in host, or in a new titled window without one; the
    // message becomes a label at (20, 42), the bar lies at (20, 15), and the
    // host's content is 70 high: 250 wide with a host, else as wide as the
    // label and its margins. screenHeight places it 200 below the top.
    void make(QWidget* host, const QString* message, bool withBar);
};
