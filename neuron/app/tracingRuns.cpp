#include "neuron/app/tracingRuns.h"

#include <condition_variable>
#include <mutex>

#include "neuron/app/tracingModes.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/settings_dialog.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/gui/workspace_runs.h"
#include "neuron/ns/src/model/nsmodel-filter.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "neuron/ns/src/std/nsprint.h"
#include "platform/dispatch.h"

namespace {

// The run under way: set on the main thread when a run starts, cleared by
// its completion there. The worker's end is signalled separately, so that a
// closing window can wait for it without running the main queue.
struct RunState {
    bool underWay = false;  // main thread only
    std::mutex lock;
    std::condition_variable ended;
    _WorkspaceResource* working = nullptr;  // the worker's workspace, under lock
};

RunState& runState()
{
    static RunState s;
    return s;
}

void redrawBoth(NeuronTracerWindowControl* w)
{
    if (tagDisplayWindow* r = display_window_current())
        display_window_repaint(r);
    if (w)
        w->redraw();
    redraw_3d_view();
    app_request_redraw();
}

// Runs job(window, workspace) on a worker, then finish(status) on the main
// thread; the window may have closed by then, which finish must check.
template <class Job, class Finish>
void runInBackground(NeuronTracerWindowControl* w, _WorkspaceResource* ws, Job job, Finish finish)
{
    RunState& s = runState();
    s.underWay = true;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        s.working = ws;
    }
    w->beginProgressSheet();
    kv::host::Window* host = w->hostWindow();
    // A queue of the runs' own: one run at a time, and the library's parallel
    // loops inside it start from a plain thread as they do from the main thread.
    static kv::dispatch::SerialQueue* queue = new kv::dispatch::SerialQueue("tracing runs");
    queue->async([host, ws, job, finish] {
        const nsint status = job(host, ws);
        RunState& st = runState();
        {
            std::lock_guard<std::mutex> hold(st.lock);
            st.working = nullptr;
        }
        st.ended.notify_all();
        kv::dispatch::async([status, finish] {
            finish(status);
            runState().underWay = false;
        });
    });
}

// The window that started a run, if it is still open with the same workspace.
NeuronTracerWindowControl* stillOpen(NeuronTracerWindowControl* w, _WorkspaceResource* ws)
{
    return app_window_is_open(w) && w->workspace() == ws ? w : nullptr;
}

} // namespace

bool tracing_run_under_way()
{
    return runState().underWay;
}

void tracing_runs_wait(_WorkspaceResource* ws)
{
    RunState& s = runState();
    std::unique_lock<std::mutex> hold(s.lock);
    s.ended.wait(hold, [&] { return !ws || s.working != ws; });
}

void build_neurites()
{
    NeuronTracerWindowControl* w = app_current_window();
    _WorkspaceResource* ws = w ? w->workspace() : nullptr;
    if (!ws || !ns_image_pixels(workspace_volume(ws)) || tracing_run_under_way())
        return;
    RunState& s = runState();
    s.underWay = true;
    workspace_read_grafting_params(ws);
    const NsSettings* settings = workspace_settings(ws);
    const NsVoxelInfo* vi = workspace_voxel_info(ws);
    const NsPoint3s voxel = workspace_seed(ws);
    const NsPoint3f seed{voxel.x * vi->size.x, voxel.y * vi->size.y, voxel.z * vi->size.z};
    const AppOptions& o = app_options();
    const NsPoint3s jitter{nsint16(o.jitter_x), nsint16(o.jitter_y), nsint16(o.jitter_z)};
    NsSampler* sampler = workspace_sampler(ws);
    nsfloat radius = 0, length = 0, contrast = 0;
    nsint created = 0;
    const nserror error = ns_sampler_run(sampler, workspace_volume(ws), &seed, &seed, 0, o.radius_flag,
                                         ws->average_intensity, ws->aabbox_scalar, settings->threshold.fixed_value,
                                         o.kernel_type, app_interpolation_type(), vi, &jitter, ws->use_2d_sampling,
                                         ws->min_window, settings->threshold.use_fixed, &radius, &length, &contrast,
                                         &created);
    if (ns_is_error(error) || !created) {
        ns_println(ns_is_error(error) ? "not enough memory to complete sample to begin grafting"
                                      : "not enough contrast to obtain sample to begin grafting");
        redrawBoth(w);
        s.underWay = false;
        return;
    }
    const nssample first = ns_sampler_last(sampler);
    const nsfloat threshold = ns_sample_get_threshold(first), firstContrast = ns_sample_get_contrast(first);
    ns_println("GRAFTING FIRST-THRESHOLD = %f", double(threshold));
    ns_println("GRAFTING FIRST-CONTRAST  = %f", double(firstContrast));
    ns_sampler_remove(sampler, first);
    workspace_set_graft_value_a(ws, threshold);
    workspace_set_graft_value_b(ws, firstContrast);
    runInBackground(
        w, ws, [](kv::host::Window* host, _WorkspaceResource* on) { return workspace_run_graft(host, on); },
        [w, ws](nsint status) {
            NeuronTracerWindowControl* open = stillOpen(w, ws);
            if (status != 0)
                ns_println("%s", app_error_text(app_last_error()));
            else if (open) {
                open->acquireControl();
                store_settings(workspace_settings(ws));
            }
            if (open) {
                open->endProgressSheet();
                redrawBoth(open);
            }
        });
}

void build_spines()
{
    NeuronTracerWindowControl* w = app_current_window();
    _WorkspaceResource* ws = w ? w->workspace() : nullptr;
    if (!ws || !ns_image_pixels(workspace_volume(ws)) || tracing_run_under_way())
        return;
    // Without its constants, or with one that is not of its kind, the
    // analysis would find nothing: the window says why, and the spines found
    // before stay.
    std::string problem;
    if (!ns_spines_config_has_constants(app_startup_state().configFile.c_str(), &problem)) {
        ns_println("%s", problem.c_str());
        gui_message_box(w->hostWindow(), problem.c_str(), "NeuronTracer", 0x30);
        return;
    }
    runInBackground(
        w, ws, [](kv::host::Window* host, _WorkspaceResource* on) { return workspace_run_spine_analysis(host, on); },
        [w, ws](nsint) {
            // A failed spine run is silent here.
            NeuronTracerWindowControl* open = stillOpen(w, ws);
            if (!open)
                return;
            open->endProgressSheet();
            open->acquireControl();
            store_settings(workspace_settings(ws));
            redrawBoth(open);
        });
}

void convert_measurements()
{
    _WorkspaceResource* ws = app_current_workspace();
    // The models are the worker's while a run is under way.
    if (!ws || ns_sampler_size(workspace_sampler(ws)) == 0 || tracing_run_under_way())
        return;
    NsModel converted;
    if (ns_is_error(ns_model_construct(&converted)))
        return;
    NsModel* model = workspace_filtered_model(ws);
    NsList touched;
    ns_list_construct(&touched, nullptr);
    nserror error = ns_sampler_to_model(workspace_sampler(ws), &converted);
    if (!ns_is_error(error)) {
        // Manual trees are not discretised: the flag is off while their line vertices are thinned.
        ns_model_set_all_manual(&converted, NS_FALSE);
        error = ns_model_discretize_lines(&converted, workspace_settings(ws));
        ns_model_set_all_manual(&converted, NS_TRUE);
        ns_model_select_all(&converted, NS_TRUE);
    }
    if (!ns_is_error(error)) {
        nsmodelvertex selected = nullptr;
        const bool one = ns_model_get_selected(model, &selected, 1);
        ns_model_select_all(model, NS_FALSE);
        const bool any = ns_model_num_vertices(&converted) > 0;
        const NsPoint3f start = any ? ns_model_vertex(ns_model_begin_vertices(&converted))->position : NsPoint3f{};
        error = ns_model_merge_and_join(model, &converted, &touched);
        if (!ns_is_error(error) && one && ns_list_is_empty(&touched) && any) {
            nsmodelvertex joined = ns_model_find_vertex_by_position(model, &start);
            if (joined && ns_model_vertex(joined)->conn_comp != ns_model_vertex(selected)->conn_comp &&
                ns_model_vertex_find_edge(joined, selected) == ns_model_vertex_end_edges(joined)) {
                // The new segment becomes part of the selected vertex's tree.
                ns_model_remove_origin_by_conn_comp(model, ns_model_vertex(joined)->conn_comp);
                if (!ns_is_error(ns_model_vertex_add_edge(joined, selected, nullptr, nullptr)))
                    ns_model_vertex_set_conn_comp(selected, ns_model_vertex(selected)->conn_comp);
            }
        }
    }
    ns_model_destruct(&converted);
    ns_model_label_conn_comps(model);
    if (!ns_is_error(error))
        ns_model_remove_conn_comps_by_iter(workspace_raw_model(ws), &touched);
    ns_list_destruct(&touched);
    ns_sampler_clear(workspace_sampler(ws));
    redrawBoth(app_current_window());
}

nsint trace_between_points(const NsVector4f* p1, const NsVector4f* p2)
{
    NeuronTracerWindowControl* w = app_current_window();
    _WorkspaceResource* ws = app_current_workspace();
    if (!ws)
        return 0;
    return workspace_run_neurite_tracer(w ? w->hostWindow() : nullptr, ws, p1, p2);
}

bool tracing_runs_command_available(nsint32 tag)
{
    return tag == 40008 || tag == 40080 || tag == 40236;
}

bool tracing_runs_command(nsint32 tag)
{
    switch (tag) {
    case 40008: build_neurites(); return true;
    case 40080: build_spines(); return true;
    case 40236: convert_measurements(); return true;
    default: return false;
    }
}
