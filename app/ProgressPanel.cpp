#include "app/ProgressPanel.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QWidget>

#include <cmath>

ProgressPanel::~ProgressPanel()
{
    if (ownsHost && host)
        delete host.data();
}

void ProgressPanel::make(QWidget* given, const QString* message, bool withBar)
{
    shown = 0;
    reserved = 0;
    label = nullptr;
    bar = nullptr;
    QScreen* screen = QGuiApplication::primaryScreen();
    // Frames here are measured from the top: the panel sits 200 below the top of the screen,
    // where the system's bottom-up frame puts y = screen height - 200.
    const int y = screen ? 200 : -200;
    ownsHost = given == nullptr;
    host = given ? given : new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint);
    int width = 250;
    if (message) {
        label = new QLabel(*message, host);
        label->adjustSize();
        label->move(20, 70 - 42 - label->height());
        if (!given)
            width = label->width() + 2 * 20;
    }
    host->setGeometry(150, y, width, 70);
    if (withBar) {
        bar = new QProgressBar(host);
        bar->setTextVisible(false);
        bar->setRange(0, 1000);  // 0 to 1 in thousandths
        bar->setValue(0);
        bar->setGeometry(20, 70 - 15 - 10, std::abs(width) - 40, 10);
    }
}
