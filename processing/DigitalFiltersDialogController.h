#pragma once
// The digital filter chain dialog ("DialogDigitalFilters"): one row per filter
// of a chain, each row a copy of the template of its kind (viewNone,
// viewButterworth, viewMovingAverage) that edits one record. Every change is
// read into the chain and handed to the caller's callback; OK keeps the chain
// and stores each filter as the default of its kind, Cancel puts the chain
// back as it was. runDigitalFiltersDialog (numeric/digitalFilterChain.h)
// opens it.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/wincNS.h"
#include "numeric/digitalFilterChain.h"

class QComboBox;

// One row: the view copied from a template and the record it edits (not owned).
class DigitalfiltersDialogView {
public:
    DigitalfiltersDialogView(QWidget* view, DigitalFilter* filt) : view_(view), filt_(filt) {}
    QWidget* view() const { return view_; }
    QComboBox* modePopup() const;
    // The kind selected in the kind pop-up.
    int mode() const;
    void setMode(int mode);
    QComboBox* kPopup() const;
    // Fills the order pop-up with the orders of the family selected in the
    // family pop-up, each item tagged with its position.
    void menuNeedsUpdate();
    DigitalFilter* filt() const { return filt_; }
    void setFilt(DigitalFilter* f) { filt_ = f; }

    // The record's values into the controls, and the controls into the record.
    void fill();
    void read() const;
    // Views 30 and 31 follow the pass pop-up: 30 for a band pass, 31 otherwise.
    void updateAlternativeViews();

private:
    QPointer<QWidget> view_;
    DigitalFilter* filt_;
};

class DigitalFiltersDialog : public wincNS {
public:
    int run(DigitalFilterChain& chain, windowT* owner, const std::function<void()>& apply, const std::string* title);

private:
    void layoutRows();
    void readRows();
    void doApply();
    long handle(long tag);
    // A row's controls report to this controller, noting the row.
    void connectRow(QWidget* row, int index);

    DigitalFilterChain* chain_ = nullptr;
    // The owner's life: once it is gone, so is the chain it held.
    std::weak_ptr<const void> ownerLife_;
    bool owned_ = false;
    DigitalFilterChain kept_;
    std::function<void()> apply_;
    std::vector<DigitalfiltersDialogView> rows_;
    int lastRow_ = -1;
    int rowHeight_ = 0, baseHeight_ = 0, width_ = 0;
};
