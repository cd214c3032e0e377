// Reports the progress of a long task through callbacks that the caller supplies, and registers a
// value type that carries a progress pointer. ns_progress_begin resets the counters,
// ns_progress_num_iters gives the step count, and ns_progress_next_iter turns steps into
// percentages. A null progress is accepted throughout, so code can run without one.
#define NS_MODULE "ns/src/std/nsprogress"
#include "neuron/ns/src/std/nsprogress.h"

#include <cmath>

#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsvalue.h"

namespace {

void report(NsProgress* progress, nsfloat percent)
{
    if (progress->update)
        progress->update(progress->user_data, percent);
}

void fetchPointer(NsValue* value, va_list* args)
{
    nspointer p = va_arg(*args, nspointer);
    ns_value_set_unsync(value, "NsProgress*", &p);
}

} // namespace

NsProgress* ns_progress_init(NsProgress* progress, nsboolean (*cancelled)(nspointer),
                             void (*update)(nspointer, nsfloat), void (*set_title)(nspointer, const nschar*),
                             void (*fourth)(nspointer), nspointer user_data)
{
    // The counters are not set here: ns_progress_begin and ns_progress_num_iters must do that
    // before steps are counted.
    if (progress) {
        progress->cancelled = cancelled;
        progress->update = update;
        progress->set_title = set_title;
        progress->fourth = fourth;
        progress->user_data = user_data;
    }
    return progress;
}

nsboolean ns_progress_cancelled(NsProgress* progress)
{
    return progress && progress->cancelled ? progress->cancelled(progress->user_data) : NS_FALSE;
}

void ns_progress_begin(NsProgress* progress)
{
    if (!progress)
        return;
    // num_iters is left alone, so the count may be set before or after this call.
    progress->last_percent = progress->curr_percent = progress->curr_iter = 0;
    report(progress, 0);
}

void ns_progress_update(NsProgress* progress, nsfloat percent)
{
    if (progress)
        report(progress, percent);
}

void ns_progress_end(NsProgress* progress)
{
    if (progress)
        report(progress, 100);
}

void ns_progress_num_iters(NsProgress* progress, nsuint64 count)
{
    if (progress)
        progress->num_iters = nsfloat(count);
}

void ns_progress_next_iter(NsProgress* progress)
{
    if (!progress)
        return;
    progress->curr_iter += 1.0f;
    if (!(progress->num_iters > 0))
        return; // no steps to count against
    // Rounding down limits the callback to whole-percent advances. With 200 steps, step 1 gives 0
    // and reports nothing, step 2 gives 1 and reports it.
    progress->curr_percent = std::floor(progress->curr_iter * 100.0f / progress->num_iters);
    if (progress->curr_percent > progress->last_percent) {
        progress->last_percent = progress->curr_percent;
        report(progress, progress->curr_percent);
    }
}

void ns_progress_set_title(NsProgress* progress, const nschar* title)
{
    // The title is printed even without a progress; going through "%s" keeps percent signs in it
    // literal.
    ns_println("%s", title);
    if (progress && progress->set_title)
        progress->set_title(progress->user_data, title);
}

nserror ns_progress_register_value_type()
{
    // The name must match the one fetchPointer sets.
    return ns_value_register("NsProgress*", sizeof(nspointer), nullptr, nullptr, fetchPointer);
}

NsProgress* ns_value_get_progress(const NsValue* value)
{
    return static_cast<NsProgress*>(ns_value_get_pointer(value));
}
