#pragma once
// Progress and cancellation of long operations through callbacks the caller
// supplies. Every operation accepts a missing record and then reports nothing.
#include "neuron/ns/src/std/nserror.h"

struct NsValue;

struct NsProgress {
    nsboolean (*cancelled)(nspointer user_data);
    void (*update)(nspointer user_data, nsfloat percent);
    void (*set_title)(nspointer user_data, const nschar* title);
    void (*fourth)(nspointer user_data);
    nsfloat last_percent;
    nsfloat curr_percent;
    nsfloat num_iters;
    nsfloat curr_iter;
    nspointer user_data;
};

NsProgress* ns_progress_init(NsProgress* progress, nsboolean (*cancelled)(nspointer),
                             void (*update)(nspointer, nsfloat), void (*set_title)(nspointer, const nschar*),
                             void (*fourth)(nspointer), nspointer user_data);
nsboolean ns_progress_cancelled(NsProgress* progress);
void ns_progress_begin(NsProgress* progress);
void ns_progress_update(NsProgress* progress, nsfloat percent);
void ns_progress_end(NsProgress* progress);
void ns_progress_num_iters(NsProgress* progress, nsuint64 count);
// Counts one step and reports each whole percentage once, rising; with no
// steps set it reports nothing.
void ns_progress_next_iter(NsProgress* progress);
// Prints the title as a line (also without a record), then passes it on.
void ns_progress_set_title(NsProgress* progress, const nschar* title);

// Registers the value type "NsProgress*" and reads one.
nserror ns_progress_register_value_type();
NsProgress* ns_value_get_progress(const NsValue* value);
