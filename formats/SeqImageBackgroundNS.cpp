// The progress bar of an image's window while a movie's ROI time courses are
// computed or a CZI file's planes load: a thin bar along the bottom edge of
// the image window.
#include <QProgressBar>
#include <QPointer>

#include <algorithm>

#include "formats/SeqImageBackground.h"
#include "formats/SeqImageMovie.h"
#include "foundation/wincNS.h"

namespace {

constexpr int kBarHeight = 6;

class WindowProgressBar final : public MovieProgressBar {
public:
    explicit WindowProgressBar(QWidget* window)
    {
        bar_ = window->findChild<QProgressBar*>(QStringLiteral("progressIndicatorBar"));
        if (!bar_) {
            bar_ = new QProgressBar(window);
            bar_->setObjectName(QStringLiteral("progressIndicatorBar"));
            bar_->setTextVisible(false);
            bar_->hide();
        }
        bar_->setGeometry(0, window->height() - kBarHeight, window->width(), kBarHeight);
    }
    void setRange(double minimum, double maximum) override
    {
        if (bar_)
            bar_->setRange(int(minimum), int(maximum));
    }
    void setValue(double value) override
    {
        // All frames computed is one more than the bar's maximum (the last
        // frame's index): the bar shows it full.
        if (bar_)
            bar_->setValue(std::clamp(int(value), bar_->minimum(), bar_->maximum()));
    }
    void setShown(bool shown) override
    {
        if (bar_) {
            bar_->setVisible(shown);
            if (shown)
                bar_->raise();
        }
    }

private:
    QPointer<QProgressBar> bar_;
};

std::shared_ptr<MovieProgressBar> progressBarOf(BioImage& image)
{
    auto* controller = dynamic_cast<wincNS*>(image.nsWindowController);
    QWidget* window = controller ? controller->widget() : nullptr;
    if (!window)
        return nullptr;
    return std::make_shared<WindowProgressBar>(window);
}

} // namespace

extern "C" {
bool kdSeqImageBackgroundNSInstalled = (SeqImageBackground::progressIndicatorBar() = progressBarOf, true);
}
