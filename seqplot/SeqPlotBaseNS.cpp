#include "seqplot/SeqPlotBaseNS.h"

#include <QHBoxLayout>
#include <QLayout>

#include "foundation/messageT.h"
#include "platform/byteOrder.h"
#include "seqplot/SeqPlotBase.h"

bool SeqPlotBaseNS::initWithSeqPlot(SeqPlotBase* plot)
{
    if (!initWithPlotWindow(plot))
        return false;
    if (QWidget* window = widget(); window && window->layout() && window->layout()->count() > 0)
        if (QWidget* bar = window->layout()->itemAt(0)->widget(); bar && bar->layout()) {
            disclosure_ = new QToolButton(bar);
            disclosure_->setArrowType(Qt::RightArrow);
            disclosure_->setAutoRaise(true);
            disclosure_->setToolTip(QStringLiteral("Tile the plots"));
            bar->layout()->addWidget(disclosure_);
            QObject::connect(disclosure_, &QToolButton::clicked, [this] { disclosureButtonClicked(); });
        }
    if (plotview())
        plotview()->delegate = this;
    return true;
}

void SeqPlotBaseNS::disclosureButtonClicked()
{
    auto* plot = dynamic_cast<SeqPlotBase*>(windowt());
    if (!plot)
        return;
    messageT m;
    m.code = 31214;
    plot->sequence().message(&m);
}

std::string SeqPlotBaseNS::plotPasteboardType()
{
    return applicationIdentifier() + ".seqplot";
}

kv::host::PasteboardWriters SeqPlotBaseNS::graphViewExtraPasteboardItems(GraphViewNS*)
{
    std::vector<std::uint8_t> bytes(8);
    kv::store64(bytes.data(), std::uint64_t(reinterpret_cast<std::intptr_t>(windowt())), true);
    kv::host::PasteboardWriter w;
    w.data.emplace_back(plotPasteboardType(), std::move(bytes));
    return {w};
}

void SeqPlotBaseNS::showTiledState(bool tiled)
{
    if (disclosure_)
        disclosure_->setArrowType(tiled ? Qt::DownArrow : Qt::RightArrow);
}

void installSeqPlotHistogramWindow();
void installSmoothingDialog();
void installPlotAnalyzeDialogWindow();
void installKernelWindowDialog();
void installSearchEventsDialog();

void installSeqPlotWindows()
{
    installSeqPlotHistogramWindow();
    installSmoothingDialog();
    installSaveAsTextView();
    installPlotAnalyzeDialogWindow();
    installKernelWindowDialog();
    installSearchEventsDialog();
    SeqPlotBase::tiledStateShower = [](SeqPlotBase& plot, bool tiled) {
        if (auto* c = dynamic_cast<SeqPlotBaseNS*>(plot.controller()))
            c->showTiledState(tiled);
    };
    SeqPlotBase::toolbarHeight = [](SeqPlotBase& plot) {
        auto* c = dynamic_cast<SeqPlotBaseNS*>(plot.controller());
        QWidget* window = c ? c->widget() : nullptr;
        QLayout* layout = window ? window->layout() : nullptr;
        QWidget* bar = layout && layout->count() > 0 ? layout->itemAt(0)->widget() : nullptr;
        if (!bar)
            return 0.0;
        const QMargins m = layout->contentsMargins();
        return double(bar->sizeHint().height() + std::max(0, layout->spacing()) + m.top() + m.bottom());
    };
    SeqPlotBase::windowMaker = [](SeqPlotBase* plot) {
        auto* c = new SeqPlotBaseNS;
        if (c->initWithSeqPlot(plot))
            return true;
        delete c;
        return false;
    };
}
