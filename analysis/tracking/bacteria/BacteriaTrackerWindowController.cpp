// The bacteria tracker window on Qt: the views of the window file tagged 13
// (adjusted templates), 14 (averaged template) and 35 (tracked cells per
// frame) draw the tracker's pictures, the number fields act when their editing
// ends, and the sequence's "backteria tracker" command opens the window.
#include <QEvent>
#include <QObject>
#include <QPainter>
#include <QWidget>

#include <memory>

#include "analysis/frap/FrapCommands.h"
#include "analysis/tracking/bacteria/BacteriaTrackerWindow.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtDialogHost.h"

namespace {

class TrackerView : public QObject {
public:
    TrackerView(QWidget* view, BacteriaTrackerWindow* window, long tag)
        : QObject(view), view_(view), window_(window), tag_(tag)
    {
        view->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (o != view_ || e->type() != QEvent::Paint)
            return false;
        QPainter painter(view_);
        painter.fillRect(view_->rect(), tag_ == BacteriaTrackerWindow::tagCountPlot ? Qt::white : Qt::black);
        kv::QtCanvas c(painter);
        const double w = view_->width(), h = view_->height();
        if (tag_ == BacteriaTrackerWindow::tagCountPlot)
            window_->drawCountPlot(c, w, h);
        else
            window_->drawTemplates(c, w, h, tag_ == BacteriaTrackerWindow::tagAveragedView);
        return true;
    }

private:
    QWidget* view_;
    BacteriaTrackerWindow* window_;
    long tag_;
};

} // namespace

void installBacteriaTracker()
{
    BacteriaTrackerWindow::attachViews = [](BacteriaTrackerWindow& w) {
        kv::host::View* content = w.contentView();
        if (!content)
            return;
        for (long tag : {long(BacteriaTrackerWindow::tagTemplatesView), long(BacteriaTrackerWindow::tagAveragedView),
                         long(BacteriaTrackerWindow::tagCountPlot)})
            if (QWidget* view = kv::qt::widgetOf(content->viewWithTag(tag)))
                new TrackerView(view, &w, tag);
        if (auto* controller = dynamic_cast<wincNS*>(w.controller()))
            controller->actWhenEditEnds({BacteriaTrackerWindow::tagTemplateSize, BacteriaTrackerWindow::tagRotationInterval,
                                         BacteriaTrackerWindow::tagThreshold, BacteriaTrackerWindow::tagShiftLimit,
                                         BacteriaTrackerWindow::tagChunkLimit});
        w.redrawView = [content](long tag) {
            if (QWidget* view = kv::qt::widgetOf(content->viewWithTag(tag)))
                view->update();
        };
    };
    SeqImageTracker::makeBacteriaTracker = [](SeqImageTracker& image) -> std::unique_ptr<SeqImageTracker::TrackerWindow> {
        auto window = std::make_unique<BacteriaTrackerWindow>(image);
        if (window->open() != 0)
            return nullptr;
        return window;
    };
}

extern "C" {
bool kdBacteriaTrackerInstalled = (installBacteriaTracker(), true);
}
