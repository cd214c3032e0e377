/*
 * Runs one row of popups that edits a parameter of the ensemble plot, either the x parameter or
 * the compared y one. A choice is written into the parameter and followed by an update of the plot
 * controller; in the other direction update() refills the popups from the parameter through
 * rebuildMenus(). The sub-plot type is the exception: after the first load the popup holds it and
 * update() copies it into the parameter. The parameter is looked up through single() when needed,
 * and without one the popups change nothing.
 */
#include "events/ensemble/EventEnsemblePlotSingleController.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QWidget>

#include <algorithm>

#include "events/ensemble/EventEnsemblePlotController.h"
#include "events/ensemble/EventEnsemblePlotGrid.h"

namespace {

// The sub-plot type of each tag of its popup.
const char* const kSubPlotTypes[] = {nullptr, "CVinCell", "CVinExp"};
// The timings of the jitter parameter, in menu order.
const char* const kJitterTimings[] = {"startSlopeCrossBaseSec", "startSec", "lapseSec"};

// Selects by the key stored as item data, since the titles are only for display. For an unknown
// key findData() gives -1, which leaves the popup with no selection.
void selectData(QComboBox* popup, const std::string& key)
{
    popup->setCurrentIndex(popup->findData(QString::fromStdString(key)));
}

} // namespace

EventEnsemblePlotSingleController::EventEnsemblePlotSingleController(EventEnsemblePlotController* plotController,
                                                                     bool isMain, QWidget* parent)
    : plotController_(plotController), isMain_(isMain)
{
    box_ = new QWidget(parent);
    auto* h = new QHBoxLayout(box_);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(new QLabel(isMain ? QStringLiteral("x") : QStringLiteral("y"), box_));
    popupPlotType_ = new QComboBox(box_);
    popupPlotType_->setObjectName(isMain ? QStringLiteral("mainPlotType") : QStringLiteral("comparedPlotType"));
    h->addWidget(popupPlotType_, 1);
    eventSetPopupTitle_ = new QLabel(QStringLiteral("event set"), box_);
    h->addWidget(eventSetPopupTitle_);
    popupEventDetectSet_ = new QComboBox(box_);
    h->addWidget(popupEventDetectSet_);
    popupJitterTiming1_ = new QComboBox(box_);
    minusSign_ = new QLabel(QStringLiteral("-"), box_);
    popupJitterDetectSet2_ = new QComboBox(box_);
    popupJitterTiming2_ = new QComboBox(box_);
    // Both popups offer the same timings and carry the parameter key as item data, which the
    // jitter action below stores as plotType.
    for (QComboBox* timing : {popupJitterTiming1_, popupJitterTiming2_})
        for (const char* key : kJitterTimings)
            timing->addItem(QString::fromStdString(plotTypeTitle(key)), QString::fromUtf8(key));
    // Shown for the jitter parameter only.
    for (QWidget* w : std::initializer_list<QWidget*>{popupJitterTiming1_, minusSign_, popupJitterDetectSet2_,
                                                      popupJitterTiming2_}) {
        h->addWidget(w);
        w->hide();
    }
    // The item data are the tags that index kSubPlotTypes, so the items and that table must be
    // changed together.
    popupSubPlotType_ = new QComboBox(box_);
    popupSubPlotType_->addItem(QStringLiteral("values"), 0);
    popupSubPlotType_->addItem(QStringLiteral("CV in cell"), 1);
    popupSubPlotType_->addItem(QStringLiteral("CV in exp"), 2);
    h->addWidget(popupSubPlotType_);
    // QComboBox::activated comes only from a choice by the user, not from setCurrentIndex(), so
    // refilling the menus does not trigger these actions. With box_ as the context the connections
    // end when box_ is deleted.
    QObject::connect(popupPlotType_, &QComboBox::activated, box_, [this](int i) { plotTypeMenuAction(i); });
    QObject::connect(popupEventDetectSet_, &QComboBox::activated, box_, [this](int i) {
        if (EventEnsemblePlotSingle* s = single()) {
            s->detectSetIndex = i;
            if (plotController_)
                plotController_->update();
        }
    });
    // The jitter popups set the two timing elements of the parameter.
    auto jitter = [this](QComboBox* popup, int i) {
        // The two timing elements may be absent, and then a choice has nothing to be written to.
        // In the last branch the index itself is the event set, as the menu lists the sets in
        // order.
        EventEnsemblePlotSingle* s = single();
        if (!s || filling_ || i < 0 || !s->jitter1 || !s->jitter2)
            return;
        if (popup == popupJitterTiming1_)
            s->jitter1->plotType = popup->itemData(i).toString().toStdString();
        else if (popup == popupJitterTiming2_)
            s->jitter2->plotType = popup->itemData(i).toString().toStdString();
        else
            s->jitter2->detectSetIndex = i;
        if (plotController_)
            plotController_->update();
    };
    for (QComboBox* popup : {popupJitterTiming1_, popupJitterDetectSet2_, popupJitterTiming2_})
        QObject::connect(popup, &QComboBox::activated, box_, [jitter, popup](int i) { jitter(popup, i); });
    // Nothing is stored here: update() of this class reads the chosen tag and sets subPlotType.
    QObject::connect(popupSubPlotType_, &QComboBox::activated, box_, [this](int) {
        if (plotController_)
            plotController_->update();
    });
}

EventEnsemblePlotSingle* EventEnsemblePlotSingleController::single() const
{
    EventEnsemblePlot* p = plotController_ ? plotController_->plot() : nullptr;
    if (!p)
        return nullptr;
    // The plot is itself the x parameter, through its base class, while the y parameter is a
    // separate object that may be null. The pointer is borrowed from the plot.
    return isMain_ ? static_cast<EventEnsemblePlotSingle*>(p) : p->comparedParam.get();
}

void EventEnsemblePlotSingleController::rebuildMenus()
{
    EventEnsemblePlot* p = plotController_ ? plotController_->plot() : nullptr;
    EventEnsemble* e = plotController_ ? plotController_->ensemble() : nullptr;
    EventEnsemblePlotSingle* s = single();
    if (!p || !e || !s)
        return;
    // Stays set until the popups are filled and selected again, so that plotTypeMenuAction() and
    // the jitter action ignore anything arriving meanwhile.
    filling_ = true;
    popupPlotType_->clear();
    int on = -1;
    for (const EnsemblePlotTypeItem& item : plotTypeMenuItems(*e, *p, isMain_)) {
        if (item.on)
            on = popupPlotType_->count();
        popupPlotType_->addItem(QString::fromStdString(item.title), QString::fromStdString(item.key));
    }
    // Still -1 when no item matches the parameter's plotType; the popup then shows no selection
    // instead of a wrong one.
    popupPlotType_->setCurrentIndex(on);
    popupEventDetectSet_->clear();
    for (const std::string& title : eventSetMenuTitles(*e, isMain_))
        popupEventDetectSet_->addItem(QString::fromStdString(title));
    // A stored index beyond the existing sets also shows as no selection; the parameter itself is
    // left alone.
    popupEventDetectSet_->setCurrentIndex(s->detectSetIndex < popupEventDetectSet_->count() ? s->detectSetIndex : -1);
    popupJitterDetectSet2_->clear();
    for (const std::string& title : eventSetMenuTitles(*e, isMain_))
        popupJitterDetectSet2_->addItem(QString::fromStdString(title));
    if (s->jitter1 && s->jitter2) {
        selectData(popupJitterTiming1_, s->jitter1->plotType);
        selectData(popupJitterTiming2_, s->jitter2->plotType);
        popupJitterDetectSet2_->setCurrentIndex(
            s->jitter2->detectSetIndex < popupJitterDetectSet2_->count() ? s->jitter2->detectSetIndex : -1);
    }
    filling_ = false;
}

void EventEnsemblePlotSingleController::update()
{
    EventEnsemble* e = plotController_ ? plotController_->ensemble() : nullptr;
    EventEnsemblePlotSingle* s = single();
    if (!e || !s)
        return;
    rebuildMenus();
    // Must come before the popup is read below, or its initial "values" would wipe the stored
    // refinement. A stored "CVinExp" selects tag 2, which is then read back as "CVinExp". This
    // happens once; from then on the popup decides.
    if (!loaded_) {
        // The refinement the parameter was stored with.
        loaded_ = true;
        const int tag = s->subPlotType == "CVinCell" ? 1 : s->subPlotType == "CVinExp" ? 2 : 0;
        popupSubPlotType_->setCurrentIndex(tag);
    }
    // Choosing a set makes sense only with at least two of them and a parameter that has values of
    // its own.
    const bool sets = e->detectSetN() >= 2 && s->plotType != "noparam";
    eventSetPopupTitle_->setEnabled(sets);
    popupEventDetectSet_->setEnabled(sets);
    const bool jitter = s->plotType == "smallestJitter";
    for (QWidget* w : std::initializer_list<QWidget*>{minusSign_, popupJitterTiming1_, popupJitterDetectSet2_,
                                                      popupJitterTiming2_})
        w->setVisible(jitter);
    const bool sub = showsSubPlotType(s->plotType);
    popupSubPlotType_->setVisible(sub);
    // The hidden popup keeps its selection. Going from peakVal with "CV in cell" to startSec
    // clears subPlotType, and returning to peakVal sets "CVinCell" again.
    if (!sub) {
        s->subPlotType.reset();
    } else {
        // Without a selection the data convert to 0, the plain values, for which the table holds a
        // null pointer and subPlotType is cleared.
        const int tag = std::clamp(popupSubPlotType_->currentData().toInt(), 0, 2);
        if (kSubPlotTypes[tag])
            s->subPlotType = kSubPlotTypes[tag];
        else
            s->subPlotType.reset();
    }
}

void EventEnsemblePlotSingleController::plotTypeMenuAction(int i)
{
    EventEnsemblePlotSingle* s = single();
    if (!s || !plotController_ || filling_ || i < 0 || i >= popupPlotType_->count())
        return;
    // Kept to tell after the update whether the type really differs: choosing the current item
    // again also arrives here.
    const std::string before = s->plotType;
    s->plotType = popupPlotType_->itemData(i).toString().toStdString();
    EventEnsemblePlotController* pc = plotController_;
    pc->update();
    // An unchanged type ends here, so the display ranges and bins the user has set survive.
    if (s->plotType == before)
        return;
    // The old ranges belong to another quantity. A histogram also needs its bins fitted to the new
    // values, and optimizeHistogram() updates by itself, so the plain update is left to the other
    // plots.
    pc->resetDisprangeOfAllAxes();
    if (pc->plot() && pc->plot()->isHistogram())
        pc->optimizeHistogram();
    else
        pc->update();
}
