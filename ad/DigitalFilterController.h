#pragma once
// The digital filter settings panel ("DialogSeqImagePlotButterworth"): edits one
// DigitalFilter of an A/D channel in place. Every change goes into the record
// and to the caller's callback at once; OK keeps it and stores it as the
// defaults for new filters, Cancel puts the record back as it was.
#include <functional>
#include <string>

#include "foundation/wincNS.h"
#include "numeric/digitalFilter.h"

class windowT;

class DigitalFilterController : public wincNS {
public:
    // The panel's values: kind, integer parameter and the five real parameters.
    double mode = 0, k = 0, p0 = 0, p1 = 0, p2 = 0, p3 = 0, p4 = 0;

    // The values from a record.
    void copyfrom(const DigitalFilter& f);
    // The values into a record; the real parameters pass through single precision.
    void copyto(DigitalFilter& f) const;
    // Rebuilds the wavelet order list (tag 25) for the family in p3.
    void menuNeedsUpdate();

    // The values into the controls, and a used control into its value.
    void showValues();
    void readControl(long tag);
    // Shows the view of the kind and the controls it uses.
    void viewUpdate();
};

// Edits f with the panel beside parent (none: where it opens); change, when
// given, runs after every applied change; title, when given, replaces
// "Filter: " with the parent's title. 0 after OK, 257 after Cancel, 256 when a
// panel of this kind is open already or cannot be shown.
int editDigitalFilter(DigitalFilter& f, windowT* parent, const std::function<void()>& change,
                      const std::string* title);
