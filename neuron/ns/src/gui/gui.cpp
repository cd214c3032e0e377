/*
 * Connects the application's C-style GUI calls to the platform hosts and to the window control
 * that owns a window. Image reading picks a reader by file extension, fills a GuiImageFile and
 * reports failures through the application's last error. Progress runs share one static context
 * guarded by an atomic flag, so one run exists at a time; the gui_run_ functions reach it through
 * a current pointer that has to be set separately. Panels, message boxes, control messages and
 * cursors translate numeric codes and C strings into host requests, and calls that find no window
 * control or dialog host mostly fall through with a neutral result.
 */
#include "neuron/ns/src/gui/gui.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "foundation/log.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/image/nsio.h"
#include "neuron/ns/src/image/nsvoxelinfo.h"
#include "neuron/tiff/tiff.h"
#include "platform/alertHost.h"
#include "platform/cursors.h"
#include "platform/dialogHost.h"
#include "platform/host.h"
#include "platform/panels.h"

// The control is found by a checked cast of the window's owner, so a window owned by another kind
// of object gives null just as a null window does. Callers have to test the result.
NeuronTracerWindowControl* gui_window_control(kv::host::Window* window)
{
    if (!window)
        return nullptr;
    return dynamic_cast<NeuronTracerWindowControl*>(window->owner());
}

// ---- image files ----

nsint gui_file_type(const nschar* file_name)
{
    if (!file_name)
        return GUI_FILE_OTHER;
    // The search for the dot starts after the last slash, so a dot in a folder name does not
    // count: "/a.b/scan" has no extension. A name that merely begins with its only dot, such as
    // ".tif", has none either, while "scan.old.TIF" becomes ".tif" and is a TIFF.
    const char* slash = std::strrchr(file_name, '/');
    const char* base = slash ? slash + 1 : file_name;
    const char* dot = std::strrchr(base, '.');
    if (!dot || dot == base)
        return GUI_FILE_OTHER;
    std::string ext = dot;
    // The cast to unsigned char is needed because tolower is undefined for negative values, which
    // bytes above 127 can be where char is signed.
    for (char& c : ext)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".tif" || ext == ".tiff")
        return GUI_FILE_TIFF;
    if (ext == ".raw")
        return GUI_FILE_RAW;
    if (ext == ".lsm")
        return GUI_FILE_LSM;
    return GUI_FILE_OTHER;
}

// Clears the record without freeing pixels, so it is for new records; one that already owns pixels
// goes through gui_image_file_free.
void gui_image_file_init(GuiImageFile* file)
{
    std::memset(file, 0, sizeof *file);
}

// Pixels are released with std::free, so they have to come from the malloc family. The record is
// zeroed afterwards, which makes a second call harmless. After a read into a caller's buffer
// pixels is null, and that buffer stays the caller's.
void gui_image_file_free(GuiImageFile* file)
{
    std::free(file->pixels);
    gui_image_file_init(file);
}

nsint gui_tiff_error_code(nsint tiff_error)
{
    // The table is indexed by the reader's error minus one: error 4 reads codes[3] and gives 7,
    // and errors 5 and 6 both give 5.
    static const nsint codes[] = {2, 3, 4, 7, 5, 5, 10, 1, 9, 0, 15};
    return tiff_error >= 1 && tiff_error <= 11 ? codes[tiff_error - 1] : 0;
}

namespace {

// The reader's user data is the file it reads through and the caller's progress.
int tiff_cancelled(void* user)
{
    return ns_progress_cancelled(static_cast<NsProgress*>(static_cast<TiffIoData*>(user)->context)) ? 1 : 0;
}

void tiff_update(void* user, float percent)
{
    ns_progress_update(static_cast<NsProgress*>(static_cast<TiffIoData*>(user)->context), percent);
}

// Records the code as the application's last error and hands it back, so a reader can report and
// return in one statement.
nsint fail(nsint code)
{
    app_set_last_error(code);
    return code;
}

} // namespace

// With a buffer the pixels are decoded into the caller's memory; with none the reader allocates
// them and file takes them over. The result is 0 both for success and for a cancelled read, and
// only success sets valid to 1. Since valid is not cleared here, a caller that tells the two apart
// by it has to pass in an initialised record.
nsint gui_read_tiff_file(GuiImageFile* file, nspointer buffer, nssize buffer_size, const nschar* file_name,
                         NsProgress* progress, nsboolean is_lsm, nsuint64* max_intensity)
{
    file->pixels = nullptr;
    NsFile io;
    ns_file_construct(&io);
    TiffIoData data{progress, &io};
    TiffFile tiff;
    if (is_lsm)
        tiff_file_construct_lsm(&tiff);
    else
        tiff_file_construct(&tiff);
    // The reader gets the bridge functions only when the progress object has a cancel callback;
    // otherwise both pointers stay null.
    const bool bridged = progress && progress->cancelled;
    int (*cancelled)(void*) = bridged ? tiff_cancelled : nullptr;
    void (*update)(void*, float) = bridged ? tiff_update : nullptr;
    const int error = buffer ? tiff_file_read_into(&tiff, file_name, buffer, buffer_size, cancelled, update, &data)
                             : tiff_file_read(&tiff, file_name, cancelled, update, &data);
    // Every way out after the read goes through this. The TIFF object goes first because its
    // teardown is given data, which points at io.
    auto release = [&] {
        tiff_file_destruct(&tiff, &data);
        ns_file_destruct(&io);
    };
    if (error != TIFF_NO_ERROR) {
        release();
        return fail(gui_tiff_error_code(error));
    }
    // A cancel can arrive when the reader has already finished without error. It is checked before
    // the pixels change hands, so file keeps null pixels.
    if (progress && ns_progress_cancelled(progress)) {
        release();
        return 0;
    }
    if (!buffer) {
        file->pixels = tiff.pixels;
        // Ownership moves to file. Without this null, the teardown in release would still see the
        // pixels that file now holds.
        tiff.pixels = nullptr;
    }
    // These pointers belong to the TIFF object, so the lines have to be added before release runs.
    const std::pair<const char*, const char*> tags[] = {
        {"DOCUMENT NAME:\n", tiff.document_name}, {"IMAGE DESCRIPTION:\n", tiff.image_description},
        {"MAKE:\n", tiff.make},                   {"MODEL:\n", tiff.model},
        {"PAGE NAME:\n", tiff.page_name},         {"SOFTWARE:\n", tiff.software},
        {"DATE/TIME:\n", tiff.date_time},         {"ARTIST:\n", tiff.artist},
        {"HOST COMPUTER:\n", tiff.host_computer}};
    for (const auto& [label, value] : tags)
        app_add_image_info_line(label, value);
    if (is_lsm && tiff.lsm_info) {
        const TiffLsmInfo& i = *tiff.lsm_info;
        char text[64];
        // Formats one value into the shared text buffer, cutting it at 63 characters. The format
        // has to match the type of v, which is why the integer fields are cast to int for "%d".
        auto line = [&](const char* label, const char* format, auto v) {
            std::snprintf(text, sizeof text, format, v);
            app_add_image_info_line(label, text);
        };
        line("Image Width (X): ", "%d", int(i.dimension_x));
        line("Image Height (Y): ", "%d", int(i.dimension_y));
        line("Image Length (Z): ", "%d", int(i.dimension_z));
        line("# Of Channels: ", "%d", int(i.num_channels));
        line("# Of Time Series: ", "%d", int(i.num_time_points));
        const char* format = nullptr;
        switch (i.data_type) {
        case 0: format = "\"varies depending on channel\""; break;
        case 1: format = "\"8-bit unsigned integer\""; break;
        case 2: format = "\"12-bit unsigned integer\""; break;
        case 5: format = "\"32-bit float\""; break;
        default: break;
        }
        app_add_image_info_line("Channel Format: ", format);
        line("Thumbnail Width (X): ", "%d", int(i.thumbnail_x));
        line("Thumbnail Height (Y): ", "%d", int(i.thumbnail_y));
        line("Voxel Width (X): ", "%.6f", i.voxel_size_x);
        line("Voxel Height (Y): ", "%.6f", i.voxel_size_y);
        line("Voxel Length (Z): ", "%.6f", i.voxel_size_z);
        // The file's voxel size becomes the settings' once the image is open.
        if (i.voxel_size_x > 0 && i.voxel_size_y > 0 && i.voxel_size_z > 0) {
            // The three sizes count together: if one is zero, negative or not a number, none of
            // them is passed on.
            NsVoxelInfo voxel;
            ns_voxel_info(&voxel, nsfloat(i.voxel_size_x), nsfloat(i.voxel_size_y), nsfloat(i.voxel_size_z));
            app_set_file_voxel_info(&voxel);
        }
        // The stored block is a fixed 96 bytes. A shorter TiffLsmInfo leaves zeros at the end, a
        // longer one is cut.
        nsuint8 block[96] = {};
        std::memcpy(block, tiff.lsm_info, std::min<std::size_t>(sizeof(TiffLsmInfo), sizeof block));
        app_store_lsm_info(block);
    }
    // The maximum is only ever raised, so a caller can pass the same variable for several files
    // and get the highest value among them. It has to be set before the first read: starting at 0,
    // files peaking at 200 and 150 leave 200.
    if (max_intensity && tiff.max_value > *max_intensity)
        *max_intensity = tiff.max_value;
    // Size and depth are copied while the TIFF object still exists; release comes last.
    file->width = tiff.width;
    file->height = tiff.height;
    file->length = tiff.length;
    file->bits = nsint64(tiff.pixel_info.bits);
    file->valid = 1;
    release();
    return 0;
}

nsint gui_read_image_file(GuiImageFile* file, nspointer buffer, nssize buffer_size, const nschar* file_name,
                          NsProgress* progress, nsuint64* max_intensity)
{
    switch (gui_file_type(file_name)) {
    case GUI_FILE_TIFF: return gui_read_tiff_file(file, buffer, buffer_size, file_name, progress, NS_FALSE, max_intensity);
    case GUI_FILE_LSM: return gui_read_tiff_file(file, buffer, buffer_size, file_name, progress, NS_TRUE, max_intensity);
    // Size and depth come from the application's raw settings and not from the file. This branch
    // does not open the file, and it leaves buffer and max_intensity untouched.
    case GUI_FILE_RAW: {
        const AppRawSettings& raw = app_raw_settings();
        file->width = raw.width;
        file->height = raw.height;
        file->length = raw.length;
        file->pixels = nullptr;
        switch (raw.pixel_kind) {
        case 5: file->bits = 8; break;
        case 6: file->bits = 12; break;
        case 7: file->bits = 16; break;
        default: break;
        }
        file->valid = 1;
        return 0;
    }
    default: return fail(6);
    }
}

// The null buffer selects the allocating read, so the caller ends up owning the pixels and frees
// them with gui_image_file_free.
nsint gui_read_image_file_alloc(GuiImageFile* file, const nschar* file_name, NsProgress* progress,
                                nsuint64* max_intensity)
{
    return gui_read_image_file(file, nullptr, 0, file_name, progress, max_intensity);
}

// Runs without progress, so it can't be cancelled. The buffer must not be null, since a null one
// would turn this into an allocating read.
nsint gui_read_image_file_into(GuiImageFile* file, const nschar* file_name, nspointer buffer, nssize buffer_size,
                               nsuint64* max_intensity)
{
    return gui_read_image_file(file, buffer, buffer_size, file_name, nullptr, max_intensity);
}

// ---- progress runs ----

struct GuiProgressContext {
    // The window's control is looked up from this on each call, not stored.
    kv::host::Window* window;
    // Handed to the job as its second argument; data and extra are fetched through
    // gui_progress_args instead.
    nspointer param;
    GuiProgressJob job;
    nspointer data;
    nspointer extra;
    // Starts at 0, is set by gui_progress_done and becomes the result of gui_progress_run.
    nsint status;
};

namespace {
// A run may go on a worker thread (automatic tracing, spine analysis) while
// the main thread asks whether one runs or starts another: the flags are atomic.
GuiProgressContext g_run;
// Claims g_run: the context is filled in only by the caller that turned this flag from false to
// true.
std::atomic<bool> g_running{false};
// The context the gui_run_ functions act on. Starting a run does not set it;
// gui_progress_set_current does, and the end of the run clears it.
std::atomic<GuiProgressContext*> g_current{nullptr};
// Independent of the runs: it changes only through gui_set_busy.
std::atomic<nsboolean> g_busy{NS_FALSE};

NeuronTracerWindowControl* control_of(GuiProgressContext* c)
{
    return c ? gui_window_control(c->window) : nullptr;
}
} // namespace

// Runs the job synchronously between opening and closing the progress sheet, and returns the
// status the job reported. A window without a control still runs the job, just without a sheet.
nsint gui_progress_run(kv::host::Window* window, nspointer param, GuiProgressJob job, nspointer data, nspointer extra,
                       nsint* cancelled)
{
    // The exchange tests and claims in one step, so two threads can't both start. The one that
    // loses returns 0 with *cancelled unchanged, and 0 is also the status of a job that never
    // reported one.
    if (g_running.exchange(true))
        return 0;
    g_run = {window, param, job, data, extra, 0};
    if (cancelled)
        *cancelled = 0;
    NeuronTracerWindowControl* sheet = control_of(&g_run);
    if (sheet)
        sheet->beginProgressSheet();
    if (job)
        job(&g_run, param);
    // The cancel state is read while the sheet is still up, before endProgressSheet.
    if (cancelled)
        *cancelled = gui_progress_cancelled(&g_run) ? 1 : 0;
    if (sheet)
        sheet->endProgressSheet();
    // The general message ends with the run.
    if (NeuronTracerWindowControl* c = control_of(&g_run))
        c->setStatusText("", 0);
    // Clears the current pointer only if it still names this run, so a different context set
    // meanwhile is left alone.
    GuiProgressContext* expected = &g_run;
    g_current.compare_exchange_strong(expected, nullptr);
    // The status is copied before the flag is dropped: from then on another thread may start a run
    // and overwrite g_run.
    const nsint status = g_run.status;
    g_running = false;
    return status;
}

// Either output may be null and is then skipped; a null context yields null for both.
void gui_progress_args(GuiProgressContext* context, nspointer* data, nspointer* extra)
{
    if (data)
        *data = context ? context->data : nullptr;
    if (extra)
        *extra = context ? context->extra : nullptr;
}

void gui_progress_update(GuiProgressContext* context, nsfloat percent)
{
    if (NeuronTracerWindowControl* c = control_of(context))
        c->updateProgress(percent);
}

void gui_progress_set_title(GuiProgressContext* context, const nschar* title)
{
    if (NeuronTracerWindowControl* c = control_of(context))
        c->setProgressTitle(title);
}

// No context, or a window without a control, counts as not cancelled, so such a job runs to its
// end.
nsboolean gui_progress_cancelled(GuiProgressContext* context)
{
    NeuronTracerWindowControl* c = control_of(context);
    return c && c->wasProgressCancelled() ? NS_TRUE : NS_FALSE;
}

// Only stores the status. The run ends when the job function returns, and a later call replaces an
// earlier status.
void gui_progress_done(GuiProgressContext* context, nsint status)
{
    if (context)
        context->status = status;
}

GuiProgressContext* gui_progress_current()
{
    return g_current;
}

void gui_progress_set_current(GuiProgressContext* context)
{
    g_current = context;
}

void gui_set_busy(nsboolean busy)
{
    g_busy = busy;
}

nsboolean gui_is_busy()
{
    return g_busy;
}

// Needs no context argument, so deep code can poll it. With no current run it answers false, and
// the update and title functions below do nothing.
nsboolean gui_run_cancelled()
{
    return gui_progress_cancelled(g_current);
}

void gui_run_update(nsfloat percent)
{
    gui_progress_update(g_current, percent);
}

void gui_run_set_title(const nschar* title)
{
    gui_progress_set_title(g_current, title);
}

// The slot receives the pointer and not a copy, so the title has to live as long as the slot is
// read.
void gui_run_set_title_keep(const nschar** slot, const nschar* title)
{
    if (slot)
        *slot = title;
    gui_run_set_title(title);
}

namespace {
// The user pointer is ignored in these three callbacks; they work on whichever run is current at
// the moment of the call.
nsboolean progress_cancelled(nspointer)
{
    return gui_run_cancelled();
}
void progress_update(nspointer, nsfloat percent)
{
    gui_run_update(percent);
}
void progress_set_title(nspointer, const nschar* title)
{
    gui_run_set_title(title);
}
} // namespace

// The object is not tied to one run, so it can be set up before a run starts and follows the
// current one when used.
NsProgress* workspace_progress_init(NsProgress* progress)
{
    return ns_progress_init(progress, progress_cancelled, progress_update, progress_set_title, nullptr, nullptr);
}

// ---- menus ----

void gui_set_menu_item_enabled(kv::host::Window* window, nsint32 id, nsboolean enabled)
{
    if (NeuronTracerWindowControl* c = gui_window_control(window))
        c->SetMenuItemEnabled(id, enabled != 0);
}

void gui_set_menu_item_checked(kv::host::Window* window, nsint32 id, nsint checked)
{
    if (NeuronTracerWindowControl* c = gui_window_control(window))
        c->SetMenuItemChecked(id, checked);
}

// False means either unchecked or that the window has no control.
nsboolean gui_is_menu_item_checked(kv::host::Window* window, nsint32 id)
{
    NeuronTracerWindowControl* c = gui_window_control(window);
    return c && c->IsMenuItemChecked(id) ? NS_TRUE : NS_FALSE;
}

void gui_enable_menu_items(kv::host::Window* window, nsboolean enabled)
{
    if (NeuronTracerWindowControl* c = gui_window_control(window))
        c->EnableMenuItems(enabled != 0);
}

void gui_check_menu_items(kv::host::Window* window, nsint checked)
{
    if (NeuronTracerWindowControl* c = gui_window_control(window))
        c->SetMenuItemsChecked(checked);
}

// ---- open panel ----

namespace {

void addPanelTypes(kv::PanelOptions& o, const nschar* const* file_types, std::size_t num_file_types)
{
    // A null list adds nothing and null entries are skipped. One leading dot is dropped, so ".tif"
    // and "tif" both become "tif".
    for (std::size_t i = 0; file_types && i < num_file_types; ++i)
        if (file_types[i])
            o.allowedTypes.push_back(kv::ContentType{file_types[i][0] == '.' ? file_types[i] + 1 : file_types[i], {}});
}

// The first chosen path into the buffer, cut to its size: 1, or 0 for none.
nsint copyChosenPath(const std::optional<std::vector<std::string>>& chosen, nschar* path, std::size_t path_size)
{
    if (!chosen || chosen->empty() || chosen->front().empty() || !path || path_size == 0)
        return 0;
    const std::string& p = chosen->front();
    // One byte is kept for the terminator. With a buffer of 8, "/tmp/a.tif" is cut to "/tmp/a."
    // and the result is still 1, so callers should bring a buffer large enough for a full path.
    const std::size_t n = std::min(p.size(), path_size - 1);
    std::memcpy(path, p.data(), n);
    path[n] = '\0';
    return 1;
}

} // namespace

nsint gui_open_file_panel(kv::host::Window* window, const nschar* title, nschar* path, std::size_t path_size,
                          const nschar* const* file_types, std::size_t num_file_types, const nschar* folder)
{
    kv::PanelOptions o;
    o.isOpenPanel = true;
    o.allowsMultipleSelection = false;
    if (title)
        o.title = title;
    addPanelTypes(o, file_types, num_file_types);
    if (folder)
        o.directory = std::string(folder);
    o.sheetWindow = window;
    const auto chosen = kv::PanelHost::current().runPanel(o);
    // The chosen path only: the process's working directory is everyone's,
    // and a panel changing it would move every relative path of the program.
    return copyChosenPath(chosen, path, path_size);
}

nsint gui_save_file_panel(kv::host::Window* window, const nschar* title, const nschar* message, nschar* path,
                          std::size_t path_size, const nschar* const* file_types, std::size_t num_file_types,
                          const nschar* start_path)
{
    kv::PanelOptions o;
    o.isOpenPanel = false;
    if (title)
        o.title = title;
    if (message)
        o.message = message;
    addPanelTypes(o, file_types, num_file_types);
    // Splits the start path at its last slash: "/data/run.tif" opens in "/data" with the name
    // "run.tif", and a bare "run.tif" sets just the name.
    if (start_path && *start_path) {
        const std::string p(start_path);
        const std::size_t slash = p.rfind('/');
        if (slash == std::string::npos)
            o.defaultName = p;
        else {
            // For "/run.tif" the part before the slash is empty, so the root is named explicitly.
            o.directory = slash == 0 ? std::string("/") : p.substr(0, slash);
            o.defaultName = p.substr(slash + 1);
        }
    }
    o.sheetWindow = window;
    const auto chosen = kv::PanelHost::current().runPanel(o);
    return copyChosenPath(chosen, path, path_size);
}

// ---- points and rectangles ----

void gui_vector3_set(GuiVector3* v, nsint64 x, nsint64 y, nsint64 z)
{
    *v = {x, y, z};
}

void gui_point_set(GuiPoint* p, nsint64 x, nsint64 y)
{
    *p = {x, y};
}

// Both sums are computed before the assignment, so sum may be the same point as a or b.
void gui_point_add(const GuiPoint* a, const GuiPoint* b, GuiPoint* sum)
{
    *sum = {a->x + b->x, a->y + b->y};
}

void gui_point_sub(const GuiPoint* a, const GuiPoint* b, GuiPoint* difference)
{
    *difference = {a->x - b->x, a->y - b->y};
}

void gui_rect_set(GuiRect* r, nsint32 left, nsint32 top, nsint32 right, nsint32 bottom)
{
    *r = {left, top, right, bottom};
}

// Moves r and keeps its width. With a reference from 0 to 100, a rectangle from 10 to 40 is 30
// wide, so left becomes 0 + 50 - 15 = 35 and right 65. Halves are cut to whole numbers.
void gui_rect_center_x(GuiRect* r, const GuiRect* reference)
{
    const nsint32 w = r->right - r->left;
    r->left = reference->left + (reference->right - reference->left) / 2 - w / 2;
    r->right = r->left + w;
}

void gui_rect_center_y(GuiRect* r, const GuiRect* reference)
{
    const nsint32 h = r->bottom - r->top;
    r->top = reference->top + (reference->bottom - reference->top) / 2 - h / 2;
    r->bottom = r->top + h;
}

// The result points into text and shares its lifetime. Without the character the whole text comes
// back, and null stays null.
const nschar* gui_after_last_char(const nschar* text, nschar c)
{
    if (!text)
        return text;
    const nschar* at = std::strrchr(text, c);
    return at ? at + 1 : text;
}

// ---- Win32-style services ----

nsuint64 gui_pack_position(nsdouble horizontal, nsdouble vertical)
{
    // Fractions are cut toward zero and the low 16 bits kept, so -1 becomes 0xFFFF. Position (10,
    // 20) packs to 20 * 65536 + 10 = 1310730.
    const auto h = nsuint32(nsint32(std::trunc(horizontal))) & 0xFFFFu;
    const auto v = nsuint32(nsint32(std::trunc(vertical))) & 0xFFFFu;
    // Going through a signed 32-bit value extends the sign: a vertical of -1 with a horizontal of
    // 5 gives 0xFFFF0005, which widens to 0xFFFFFFFFFFFF0005.
    return nsuint64(nsint64(nsint32((v << 16) | h)));
}

nsint64 gui_send_message(kv::host::Window* window, nsuint32 message, nsuint64 wParam, nsuint64 lParam)
{
    if (NeuronTracerWindowControl* c = gui_window_control(window))
        c->SendMessage(message, wParam, lParam);
    return 0;
}

namespace {
// A zero-terminated UTF-8 text; null, empty or undecodable text is the empty string.
std::string utf8_or_empty(const char* s)
{
    if (!s)
        return std::string();
    std::string t(s);
    return kv::log::isValidUtf8(t) ? t : std::string();
}

// lParam carries a text pointer as an integer; 0 reads as the empty string.
std::string text_of(nsuint64 lParam)
{
    return utf8_or_empty(reinterpret_cast<const char*>(lParam));
}
} // namespace

// Each message is answered through the dialog host. buffer_size matters only to 0xF148, the one
// message that writes to caller memory. Without a control or host the result is 0, whatever the
// message.
nsint64 gui_send_control_message(kv::host::View* control, nsuint32 message, nsuint64 wParam, nsuint64 lParam,
                                 std::size_t buffer_size)
{
    kv::host::DialogHost* h = kv::host::dialogHost();
    if (!control || !h)
        return 0;
    switch (message) {
    case 332: { // find string
        const std::string s = text_of(lParam);
        const int n = h->itemCount(control);
        // Titles have to match exactly, case included, and the first of several equal ones wins.
        for (int i = 0; i < n; ++i)
            if (h->itemTitle(control, i) == s)
                return i;
        return -1;
    }
    case 333: { // select string
        const std::string s = text_of(lParam);
        const int n = h->itemCount(control);
        // If no title matches, the selection stays as it was; the result is 0 in both cases.
        for (int i = 0; i < n; ++i)
            if (h->itemTitle(control, i) == s) {
                h->selectItem(control, i);
                break;
            }
        return 0;
    }
    case 334: h->selectItem(control, int(wParam)); return 0;
    case 1029: // slider set position
        std::fprintf(stderr, "tbmsetpot %s\n", control->window() ? control->window()->title().c_str() : "");
        h->setIntegerValue(control, long(nsint64(lParam)));
        return 0;
    // A state other than 1 reads as 0, and setting likewise turns a wParam other than 1 into 0.
    case 0xF0F0: return h->state(control) == 1 ? 1 : 0;
    case 0xF0F1: h->setState(control, wParam == 1 ? 1 : 0); return 0;
    case 0xF143: h->addItem(control, text_of(lParam)); return 0;
    case 0xF144: h->removeItem(control, int(wParam)); return 0;
    case 0xF147: return h->selectedItem(control);
    case 0xF148: {
        // Bounded by the caller's buffer: the text is cut to fit with its terminator.
        char* out = reinterpret_cast<char*>(lParam);
        if (!out || buffer_size == 0)
            return 0;
        const std::string s = h->itemTitle(control, int(wParam));
        const std::size_t n = std::min(s.size(), buffer_size - 1);
        std::memcpy(out, s.data(), n);
        out[n] = '\0';
        return 0;
    }
    case 0xF149: {
        const std::string s = h->itemTitle(control, int(wParam));
        nsint64 units = 0; // UTF-16 units: one per code point, two above the basic plane
        for (std::size_t i = 0; i < s.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(s[i]);
            // Continuation bytes (10xxxxxx) are skipped and lead bytes from 0xF0 up count two. An
            // "a", a two-byte letter and a four-byte symbol give 1 + 1 + 2 = 4 units from 7 bytes.
            // 0xF148 copies bytes, so this count does not size its buffer.
            if ((c & 0xC0) != 0x80)
                units += c >= 0xF0 ? 2 : 1;
        }
        return units;
    }
    default: return 0;
    }
}

// The low four bits of type choose the buttons and the next four the style: 0x34 gives Yes and No
// with style 0, and 0x10 gives Ok with style 2. The window argument is not used.
nsint gui_message_box(kv::host::Window*, const nschar* text, const nschar* title, nsuint32 type)
{
    kv::AlertRequest a;
    a.message = text ? text : "";
    a.title = title ? title : "";
    // Runs parallel to the buttons: entry i is the result for button i, so both lists have to
    // change together.
    std::vector<nsint> values;
    switch (type & 0x0F) {
    case 1: a.buttons = {"Ok", "Cancel"}, values = {1, 2}; break;
    case 3: a.buttons = {"Yes", "No", "Cancel"}, values = {6, 7, 2}; break;
    case 4: a.buttons = {"Yes", "No"}, values = {6, 7}; break;
    default: a.buttons = {"Ok"}, values = {1}; break;
    }
    switch (type & 0xF0) {
    case 0x10: a.style = 2; break;
    case 0x30: a.style = 0; break;
    default: a.style = 1; break;
    }
    // The response becomes an index counted from the first button. For Yes and No, the second
    // button gives 1 and so returns 7; an index outside the list returns the first value.
    const long response = kv::AlertHost::current().runModal(a) - kv::kAlertFirstButtonReturn;
    return response >= 0 && std::size_t(response) < values.size() ? values[std::size_t(response)] : values.front();
}

// Maps numeric cursor ids to the platform's own cursor ids. Three ids share the arrow, and an id
// not listed gives null, which gui_set_class_cursor ignores.
const kv::CursorInfo* gui_load_cursor_id(nsuint64 id)
{
    long cursor = -1;
    switch (id) {
    case 32512:
    case 32640:
    case 32641: cursor = 0; break;        // arrow
    case 32513: cursor = 34000; break;    // I-beam
    case 32514: cursor = 8000; break;     // CursorWaitEyelashes
    case 32515: cursor = 18006; break;    // precise-pointing plus
    case 32516: cursor = 30003; break;    // CursorResizenorth
    case 32642: cursor = 30008; break;    // CursorResizenorthwestsoutheast
    case 32643: cursor = 30005; break;    // CursorResizenortheastsouthwest
    case 32644: cursor = 30002; break;    // CursorResizeeastwest
    case 32645: cursor = 30006; break;    // CursorResizenorthsouth
    case 32646: cursor = 8030; break;     // CursorUpDownLeftRight
    case 32648: cursor = 34001; break;    // operation not allowed
    default: return nullptr;
    }
    return kv::cursorForId(cursor);
}

const kv::CursorInfo* gui_load_cursor_named(const nschar* name)
{
    if (!name)
        return nullptr;
    static const std::pair<const char*, long> tools[] = {
        {"DRAG_TOOL_CURSOR", 8003},         {"ZOOM_IN_TOOL_CURSOR", 34010}, {"ZOOM_OUT_TOOL_CURSOR", 34011},
        {"CUR_FORWARD", 34012},             {"CUR_SIDE", 34013},            {"CUR_TOP", 34014},
        {"SEED_TOOL_CURSOR", 34015},        {"RAY_TOOL_CURSOR", 34016},     {"SPINE_TOOL_CURSOR", 34017},
        {"NEURITE_TOOL_CURSOR", 34018},     {"ROI_TOOL_CURSOR", 34019},     {"MAGNET_TOOL_CURSOR_OLD", 34020},
        {"MAGNET_TOOL_CURSOR", 34021}};
    // Names are compared exactly, case included; an unknown one gives null.
    for (const auto& [n, id] : tools)
        if (std::strcmp(n, name) == 0)
            return kv::cursorForId(id);
    return nullptr;
}

void gui_set_class_cursor(kv::host::Window*, nsint32 index, const kv::CursorInfo* cursor)
{
    // Only index -12 has an effect here; other indexes and a null cursor are ignored. The cursor
    // is set with a null view, and the window argument plays no part.
    if (index != -12 || !cursor)
        return;
    if (kv::host::DialogHost* h = kv::host::dialogHost())
        h->setCursor(nullptr, cursor->id);
}

void gui_set_item_text(kv::host::Window* window, nsint64 tag, const nschar* text)
{
    kv::host::DialogHost* h = kv::host::dialogHost();
    if (!window || !h || !window->contentView())
        return;
    // The item is found by its tag below the content view, and nothing happens if no view carries
    // it.
    kv::host::View* v = window->contentView()->viewWithTag(long(tag));
    if (!v)
        return;
    // Null or invalid UTF-8 text arrives as the empty string, so passing null clears the item.
    h->setStringValue(v, utf8_or_empty(text));
}

// The result travels through the control's quit, so a window without a control is left untouched.
void gui_end_dialog(kv::host::Window* window, nsint32 result)
{
    if (NeuronTracerWindowControl* c = gui_window_control(window))
        c->quit(result);
}
