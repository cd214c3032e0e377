// The window of a sequence plot's histogram: the graph, the bin count, width
// and start, the normalise and cumulative switches, and the update and
// optimise buttons. The window owns its histogram and deletes itself on close.
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

#include "foundation/stringf.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPlacement.h"
#include "plot/graph/GraphViewNS.h"
#include "seqplot/SeqPlotHistogram.h"

namespace {

class SeqPlotHistogramWindow : public QWidget {
public:
    explicit SeqPlotHistogramWindow(std::unique_ptr<SeqPlotHistogram> h) : histogram_(std::move(h))
    {
        setObjectName(QStringLiteral("SeqPlotHistogram"));
        setWindowTitle(QStringLiteral("Histogram"));
        setAttribute(Qt::WA_DeleteOnClose);
        auto* grid = new QGridLayout(this);
        view_ = new GraphViewNS(this);
        view_->setMinimumSize(300, 200);
        grid->addWidget(view_, 0, 0, 1, 6);
        auto field = [&](const char* label, int column, long tag) {
            grid->addWidget(new QLabel(QString::fromUtf8(label), this), 1, column);
            auto* e = new QLineEdit(this);
            e->setProperty("tag", qlonglong(tag));
            grid->addWidget(e, 1, column + 1);
            return e;
        };
        binN_ = field("bins", 0, 1);
        binW_ = field("width", 2, 2);
        binStart_ = field("start", 4, 3);
        normalize_ = new QCheckBox(QStringLiteral("normalize"), this);
        cumulative_ = new QCheckBox(QStringLiteral("cumulative"), this);
        auto* update = new QPushButton(QStringLiteral("update"), this);
        auto* optimize = new QPushButton(QStringLiteral("optimize"), this);
        grid->addWidget(normalize_, 2, 0, 1, 2);
        grid->addWidget(cumulative_, 2, 2, 1, 2);
        grid->addWidget(update, 2, 4);
        grid->addWidget(optimize, 2, 5);
        histogram_->graph = view_->graph();
        histogram_->redraw = [this] { view_->update(); };
        QObject::connect(update, &QPushButton::clicked, this, [this] {
            readFields();
            histogram_->update();
            showFields();
        });
        QObject::connect(optimize, &QPushButton::clicked, this, [this] {
            readFields();
            histogram_->optimize();
            showFields();
        });
        showFields();
        histogram_->update();
    }

private:
    // The width and start fields show rounded values: a field the user left as
    // it was shown keeps the exact value behind it, so pressing update after
    // optimise redraws the optimised bins, not bins of the rounded text.
    void readFields()
    {
        bool ok = false;
        const int n = binN_->text().toInt(&ok);
        if (ok)
            histogram_->binN = std::clamp(n, 1, 65535);
        const float w = binW_->text().toFloat(&ok);
        if (ok && binW_->isModified())
            histogram_->binW = w;
        const float s = binStart_->text().toFloat(&ok);
        if (ok && binStart_->isModified())
            histogram_->binStart = s;
        histogram_->isHistoNormalize = normalize_->isChecked();
        histogram_->isHistoCumulative = cumulative_->isChecked();
    }
    void showFields()
    {
        binN_->setText(QString::number(histogram_->binN));
        // Two significant digits of the width, but every digit before its point
        // (1500, not 1.5e+03); the start as it is (121.7, not 1.2e+02).
        const double w = histogram_->binW;
        const int digits = std::isfinite(w) && std::fabs(w) >= 100 ? int(std::floor(std::log10(std::fabs(w)))) + 1 : 2;
        binW_->setText(QString::fromStdString(stringf("%.*g", std::min(digits, 17), w)));
        binStart_->setText(QString::fromStdString(stringf("%g", double(histogram_->binStart))));
        normalize_->setChecked(histogram_->isHistoNormalize);
        cumulative_->setChecked(histogram_->isHistoCumulative);
    }

    std::unique_ptr<SeqPlotHistogram> histogram_;
    GraphViewNS* view_;
    QLineEdit *binN_, *binW_, *binStart_;
    QCheckBox *normalize_, *cumulative_;
};

} // namespace

void installSeqPlotHistogramWindow()
{
    SeqPlotHistogram::windowMaker = [](std::unique_ptr<SeqPlotHistogram> h) {
        // Beside the plot, which stays in view.
        auto* plot = dynamic_cast<kv::qt::QtWindow*>(h->plotWindow);
        auto* w = new SeqPlotHistogramWindow(std::move(h));
        kv::qt::openBeside(w, plot ? plot->widget() : nullptr);
        w->show();
    };
}
