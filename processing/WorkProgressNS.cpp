// The progress of a worker in its result's image window: a thin bar along the
// bottom edge with a small Cancel button at its right end.
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "foundation/wincNS.h"
#include "image/document/BioImage.h"
#include "processing/workProgress.h"

namespace {

constexpr int kBarHeight = 14;
constexpr int kButtonWidth = 60;

class WindowWorkProgress final : public WorkProgress {
public:
    explicit WindowWorkProgress(QWidget* window)
    {
        bar_ = new QProgressBar(window);
        bar_->setObjectName(QStringLiteral("workProgressBar"));
        bar_->setTextVisible(false);
        bar_->setRange(0, 1000);
        cancel_ = new QPushButton(QStringLiteral("Cancel"), window);
        cancel_->setObjectName(QStringLiteral("workProgressCancel"));
        const int w = window->width(), h = window->height();
        bar_->setGeometry(0, h - kBarHeight, std::max(w - kButtonWidth, 0), kBarHeight);
        cancel_->setGeometry(std::max(w - kButtonWidth, 0), h - kBarHeight - 4, kButtonWidth, kBarHeight + 4);
        QObject::connect(cancel_, &QPushButton::clicked, cancel_, [this] {
            cancel();
            if (cancel_)
                cancel_->setEnabled(false);
        });
        bar_->hide();
        cancel_->hide();
    }
    // The bar and the button stay with the window (hidden at the end): the
    // last reference to this object may go on the worker's thread.
    void setValue(double value) override
    {
        if (bar_)
            bar_->setValue(int(std::lround(std::clamp(value, 0.0, 1.0) * 1000)));
    }
    void setShown(bool shown) override
    {
        for (QWidget* w : {static_cast<QWidget*>(bar_.data()), static_cast<QWidget*>(cancel_.data())})
            if (w) {
                w->setVisible(shown);
                if (shown)
                    w->raise();
            }
    }

private:
    QPointer<QProgressBar> bar_;
    QPointer<QPushButton> cancel_;
};

std::shared_ptr<WorkProgress> progressOf(BioImage& image)
{
    auto* controller = dynamic_cast<wincNS*>(image.nsWindowController);
    QWidget* window = controller ? controller->widget() : nullptr;
    if (!window)
        return nullptr;
    return std::make_shared<WindowWorkProgress>(window);
}

}  // namespace

extern "C" {
bool kdWorkProgressInstalled = (WorkProgress::maker() = progressOf, true);
}
