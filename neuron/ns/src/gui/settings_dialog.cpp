/*
 * Fills the pages of the settings dialog from a working settings record, reads them back, and
 * keeps such records either in an image's own settings text or in the application's settings file.
 * Page functions take an event: fill writes the controls, read writes the working record, and
 * command reacts to one control. They reach controls by tag through the dialog's current page, so
 * a page has to be selected before its function is called. The working record is stored when the
 * dialog finishes with result 1. Free functions at the end find where the current image's settings
 * belong, load them, and read the jitter options from the configuration file.
 */
#include "neuron/ns/src/gui/settings_dialog.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "foundation/stringf.h"
#include "neuron/app/mainWindowRecord.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/tracing_dialogs.h"
#include "neuron/ns/src/std/nsconfigdb.h"
#include "neuron/ns/src/std/nsprint.h"
#include "neuron/ns/src/std/nsutil.h"
#include "platform/dialogHost.h"

namespace {

// Without a workspace the type is the 8-bit one, so a threshold conversion then has the same type
// on both sides.
NsPixelType pixelTypeOf(HWorkspace ws)
{
    return ws ? ns_image_pixel_type(&ws->volume) : NS_PIXEL_LUM_U8;
}

bool isOneSlice(HWorkspace ws)
{
    return ws && ns_image_length(&ws->volume) == 1;
}

nsfloat parse(const std::string& text)
{
    return nsfloat(std::strtod(text.c_str(), nullptr));
}

// The working copy's fixed threshold of the built-in defaults, given on the
// 8-bit scale, on the image's.
void defaultThresholdOnImageScale(NsSettings* s, NsPixelType type)
{
    // Converts in place, so it belongs directly after the defaults were put into the record; a
    // second call would scale an already scaled value.
    s->threshold.fixed_value = ns_voxel_scale_value(NS_PIXEL_LUM_U8, type, s->threshold.fixed_value);
}

} // namespace

// ---- the window -------------------------------------------------------------------------------

NeuronTracerSettingsDialog::NeuronTracerSettingsDialog(HWorkspace ws, NsSettings* working, NsSettings* start,
                                                       TracingSettingsPlace place)
    : ws_(ws), working_(working), start_(start), place_(std::move(place))
{
}

// Brings the page to the front and makes it the one item() searches. The current page is cleared
// first, so after a failed lookup item() finds nothing instead of hitting a control on the page
// selected before.
kv::host::View* NeuronTracerSettingsDialog::selectPage(const char* identifier)
{
    page_ = nullptr;
    kv::host::DialogHost* h = kv::host::dialogHost();
    kv::host::View* content = window_.contentView();
    if (!h || !content)
        return nullptr;
    page_ = h->viewWithIdentifier(content, identifier);
    if (page_)
        h->selectTabPage(page_);
    return page_;
}

// Only asks; the current page that item() searches stays as it was, so a caller that wants to use
// the page still has to select it.
bool NeuronTracerSettingsDialog::isShown(const char* identifier)
{
    kv::host::DialogHost* h = kv::host::dialogHost();
    kv::host::View* content = window_.contentView();
    kv::host::View* page = h && content ? h->viewWithIdentifier(content, identifier) : nullptr;
    return page && h->isSelectedTabPage(page);
}

// The search is limited to the current page because tags aren't unique across the dialog: 1117 is
// a check box on both the threshold and the spines page.
kv::host::View* NeuronTracerSettingsDialog::item(long tag)
{
    return page_ ? page_->viewWithTag(tag) : nullptr;
}

std::string NeuronTracerSettingsDialog::itemText(long tag)
{
    kv::host::View* v = item(tag);
    kv::host::DialogHost* h = kv::host::dialogHost();
    return v && h ? h->stringValue(v) : std::string();
}

void NeuronTracerSettingsDialog::setItemText(long tag, const std::string& text)
{
    if (kv::host::View* v = item(tag); v && kv::host::dialogHost())
        kv::host::dialogHost()->setStringValue(v, text);
}

// Only the reply 1 counts as checked; every other reply reads as off.
bool NeuronTracerSettingsDialog::isChecked(long tag)
{
    return gui_send_control_message(item(tag), 0xF0F0, 0, 0) == 1;
}

void NeuronTracerSettingsDialog::setChecked(long tag, bool on)
{
    gui_send_control_message(item(tag), 0xF0F1, on ? 1 : 0, 0);
}

void NeuronTracerSettingsDialog::setEnabled(long tag, bool on)
{
    if (kv::host::View* v = item(tag))
        v->setEnabled(on);
}

// Each page is selected before its fill, as the fill looks its controls up in the current page.
// The defaults page has no values to fill, and its buttons are handled in action(). Returns false,
// with nothing filled, when the window can't be loaded.
bool NeuronTracerSettingsDialog::awakeFromNib()
{
    if (!tracing_dialog_load(window_, "NeuronTracerSettingsDialog"))
        return false;
    selectPage("volume");
    settings_volume_page(*this, SETTINGS_PAGE_FILL, 0);
    selectPage("defaults");
    selectPage("threshold");
    settings_threshold_page(*this, SETTINGS_PAGE_FILL, 0);
    selectPage("neurites");
    settings_neurites_page(*this, SETTINGS_PAGE_FILL, 0);
    selectPage("spines");
    settings_spines_page(*this, SETTINGS_PAGE_FILL, 0);
    return true;
}

nsint NeuronTracerSettingsDialog::runModal()
{
    return tracing_dialog_loop(window_, [this](windowT& w, nsuint32 message, long tag) {
        // Only command messages pass. Tag 1 ends the loop with 1, the result for which finish()
        // stores the record, and tag 2 ends it with 0; other tags go to action().
        if (message != 273)
            return;
        if (tag == 1 || tag == 2)
            gui_end_dialog(w.window(), tag == 1 ? 1 : 0);
        else
            action(tag);
    });
}

void NeuronTracerSettingsDialog::action(long tag)
{
    if (tag == 1091) {
        // Built-in defaults, the seed kept; the pages keep showing what they showed.
        const NsPoint3s seed = working_->neurite.seed;
        ns_settings_init(working_);
        working_->neurite.seed = seed;
        defaultThresholdOnImageScale(working_, pixelTypeOf(ws_));
        return;
    }
    if (tag == 1090) {
        // The seed is cleared in a copy, so the working record keeps its own while the file and
        // the in-memory default get a zero seed.
        NsSettings copy = *working_;
        copy.neurite.seed = NsPoint3s{0, 0, 0};
        ns_settings_write(app_startup_state().configFile.c_str(), "settings", &copy);
        ns_settings_set_default(&copy);
        return;
    }
    // A tag may stand on two pages (1117): the control belongs to the page shown.
    struct Page {
        const char* identifier;
        nsboolean (*handler)(NeuronTracerSettingsDialog&, nsint, long);
    };
    // The volume page is left out since its function handles no commands; a tag that arrives while
    // a page outside this table is shown is dropped.
    static const Page pages[] = {{"threshold", settings_threshold_page},
                                 {"neurites", settings_neurites_page},
                                 {"spines", settings_spines_page}};
    for (const Page& p : pages)
        if (isShown(p.identifier)) {
            // The page must become the current one before the handler runs, otherwise the
            // handler's tags would be looked up on whichever page was selected last.
            selectPage(p.identifier);
            p.handler(*this, SETTINGS_PAGE_COMMAND, tag);
        }
}

void NeuronTracerSettingsDialog::finish(nsint result)
{
    // All four pages are read whatever the result, so the working record changes even when nothing
    // is stored. Without a loaded window the reading is skipped: the fields would come back empty
    // and overwrite the record with zeros.
    if (window_.hasController()) {
        selectPage("volume");
        settings_volume_page(*this, SETTINGS_PAGE_READ, 0);
        selectPage("threshold");
        settings_threshold_page(*this, SETTINGS_PAGE_READ, 0);
        selectPage("neurites");
        settings_neurites_page(*this, SETTINGS_PAGE_READ, 0);
        selectPage("spines");
        settings_spines_page(*this, SETTINGS_PAGE_READ, 0);
    }
    if (result == 1)
        store_settings_at(place_, working_);
    window_.setVisible(false);
}

// ---- the pages --------------------------------------------------------------------------------

nsboolean settings_volume_page(NeuronTracerSettingsDialog& d, nsint event, long tag)
{
    (void)tag;
    NsSettings* s = d.working();
    NsVoxelInfo* vi = &s->voxel_info;
    const bool oneSlice = isOneSlice(d.workspace());
    if (event == SETTINGS_PAGE_FILL) {
        d.setItemText(1011, stringf("%.3f", double(vi->size.x)));
        d.setItemText(1012, stringf("%.3f", double(vi->size.y)));
        // A single slice has no measured depth, so z is set to 1 before its field is filled below.
        if (oneSlice)
            ns_voxel_info(vi, vi->size.x, vi->size.y, 1.0f);
        d.setItemText(1013, stringf("%.3f", double(vi->size.z)));
        kv::host::View* labeling = d.item(1158);
        // The entries are added in the order of the type values, because the read event takes the
        // index of the chosen entry as the type.
        for (nsint t = 0; t < 2; ++t)
            gui_send_control_message(labeling, 0xF143, 0, nsuint64(ns_settings_volume_labeling_type_to_string(t)));
        if (const nschar* name = ns_settings_volume_labeling_type_to_string(s->volume.labeling_type))
            gui_send_control_message(labeling, 333, 0, nsuint64(name));
        kv::host::View* smear = d.item(1159);
        // The entry is selected by its text, so the exact string that was added is kept, factor
        // included; the bare type name would not be the same text.
        std::string current;
        for (nsint t = 0; t < 4; ++t) {
            const std::string text = stringf("%s (%.1fx)", ns_settings_residual_smear_type_to_string(t),
                                             double(ns_settings_residual_smear_value(t)));
            gui_send_control_message(smear, 0xF143, 0, nsuint64(text.c_str()));
            if (t == s->volume.residual_smear_type)
                current = text;
        }
        if (!current.empty())
            gui_send_control_message(smear, 333, 0, nsuint64(current.c_str()));
        return NS_TRUE;
    }
    if (event == SETTINGS_PAGE_READ) {
        nsfloat size[3] = {parse(d.itemText(1011)), parse(d.itemText(1012)), parse(d.itemText(1013))};
        // Sizes of practically zero, including those from empty or unreadable fields, become 0.1.
        // The negated comparison also catches NaN, which a plain "less than" test would let
        // through.
        for (nsfloat& v : size)
            if (!(std::fabs(v) > 1e-5f))
                v = 0.1f;
        // The z field is ignored for a single slice and x is used: 0.2, 0.3 and a shown 1.000 give
        // 0.2, 0.3, 0.2.
        if (oneSlice)
            size[2] = size[0];
        ns_voxel_info(vi, size[0], size[1], size[2]);
        s->volume.labeling_type = gui_send_control_message(d.item(1158), 0xF147, 0, 0) > 0 ? 1 : 0;
        // The index is forced into the four known types, so a negative reply for no selection
        // becomes type 0.
        s->volume.residual_smear_type = nsint(std::clamp<nsint64>(gui_send_control_message(d.item(1159), 0xF147, 0, 0), 0, 3));
        return NS_TRUE;
    }
    return NS_FALSE;
}

nsboolean settings_threshold_page(NeuronTracerSettingsDialog& d, nsint event, long tag)
{
    NsSettings* s = d.working();
    const NsPixelType type = pixelTypeOf(d.workspace());
    // Keeps the two modes exclusive. The fixed value can be edited only in fixed mode, and the
    // random sampling box only in the other; the record itself isn't touched until the page is
    // read.
    auto showFixed = [&](bool fixed) {
        d.setChecked(1101, fixed);
        d.setChecked(1098, !fixed);
        d.setEnabled(1099, fixed);
        d.setEnabled(1117, !fixed);
    };
    switch (event) {
    case SETTINGS_PAGE_FILL:
        // The record holds the threshold on the image's own scale while the field shows it on the
        // 8-bit scale; the read event converts back.
        d.setItemText(1099, stringf("%.3f", double(ns_voxel_scale_value(type, NS_PIXEL_LUM_U8, s->threshold.fixed_value))));
        // The field shows the multiplier's distance from 1 in percent: 0.85 is shown as 15.0, and
        // reading 15.0 gives 1 - 15 / 100 = 0.85 again.
        d.setItemText(1100, stringf("%.1f", (1.0 - double(s->threshold.multiplier)) * 100.0));
        d.setChecked(1117, s->neurite.use_random_sampling != 0);
        showFixed(s->threshold.use_fixed != 0);
        return NS_TRUE;
    case SETTINGS_PAGE_READ:
        s->neurite.use_random_sampling = d.isChecked(1117) ? 1 : 0;
        s->threshold.use_fixed = d.isChecked(1101) ? 1 : 0;
        // Outside fixed mode the field is ignored and the stored fixed value survives, ready for
        // when the mode is switched back.
        if (s->threshold.use_fixed) {
            // The limits belong to the 8-bit scale, so the clamp has to come before the
            // conversion: an entry of 300 becomes 255 and then the image's equivalent of it.
            const double v = std::clamp(double(parse(d.itemText(1099))), 0.0, 255.0);
            s->threshold.fixed_value = ns_voxel_scale_value(NS_PIXEL_LUM_U8, type, nsfloat(v));
        }
        s->threshold.multiplier = nsfloat(1.0 - double(parse(d.itemText(1100))) / 100.0);
        return NS_TRUE;
    case SETTINGS_PAGE_COMMAND:
        // The button must really be checked, so a command from one that is off changes nothing and
        // is reported as not handled.
        if (tag == 1098 && d.isChecked(1098)) {
            showFixed(false);
            return NS_TRUE;
        }
        if (tag == 1101 && d.isChecked(1101)) {
            showFixed(true);
            return NS_TRUE;
        }
        return NS_FALSE;
    default: return NS_FALSE;
    }
}

// Shared by the read event and the apply button, so both take the fields in the same way.
void settings_read_neurites_page(NeuronTracerSettingsDialog& d)
{
    NsSettings* s = d.working();
    s->neurite.attachment_ratio = parse(d.itemText(1021));
    s->neurite.min_length = parse(d.itemText(1022));
    s->neurite.vertex_radius_scalar = parse(d.itemText(1023));
    s->neurite.realign_junctions = d.isChecked(1118) ? 1 : 0;
}

nsboolean settings_neurites_page(NeuronTracerSettingsDialog& d, nsint event, long tag)
{
    NsSettings* s = d.working();
    switch (event) {
    case SETTINGS_PAGE_FILL:
        d.setItemText(1021, stringf("%.3f", double(s->neurite.attachment_ratio)));
        d.setItemText(1022, stringf("%.3f", double(s->neurite.min_length)));
        d.setItemText(1023, stringf("%.1f", double(s->neurite.vertex_radius_scalar)));
        d.setChecked(1118, s->neurite.realign_junctions != 0);
        return NS_TRUE;
    case SETTINGS_PAGE_READ: settings_read_neurites_page(d); return NS_TRUE;
    case SETTINGS_PAGE_COMMAND: {
        if (tag != 1084)
            return NS_FALSE;
        // Applies the page while the dialog stays open. Only this page's fields are read here;
        // edits on the other pages stay in their controls until finish() reads them.
        settings_read_neurites_page(d);
        // The comparison is with the starting record, which is brought up to date after each
        // apply, so pressing the button again without a change does no work.
        if (!settings_neurites_differ(s, d.start()))
            return NS_TRUE;
        if (d.workspace())
            workspace_apply_settings(d.workspace(), s, d.place().entry_name.c_str());
        *d.start() = *s;
        app_request_redraw();
        return NS_TRUE;
    }
    default: return NS_FALSE;
    }
}

nsboolean settings_spines_page(NeuronTracerSettingsDialog& d, nsint event, long tag)
{
    NsSettings* s = d.working();
    switch (event) {
    case SETTINGS_PAGE_FILL:
        d.setItemText(1014, stringf("%.3f", double(s->spine.max_voxel_distance)));
        d.setItemText(1015, stringf("%.3f", double(s->spine.max_layer_spread)));
        d.setItemText(1016, stringf("%.3f", double(s->spine.elim_height)));
        d.setItemText(1110, stringf("%llu", (unsigned long long)s->spines.min_attached_voxels));
        d.setItemText(1111, stringf("%llu", (unsigned long long)s->spines.min_detached_voxels));
        d.setItemText(1112, stringf("%.3f", double(s->spines.z_spread_divisor)));
        d.setChecked(1117, s->spines.z_spread_automated != 0);
        // The divisor can be typed only while the automatic spread is off; the command event for
        // the check box keeps the same rule.
        d.setEnabled(1112, s->spines.z_spread_automated == 0);
        return NS_TRUE;
    case SETTINGS_PAGE_READ:
        s->spine.max_voxel_distance = parse(d.itemText(1014));
        s->spine.max_layer_spread = parse(d.itemText(1015));
        s->spine.elim_height = parse(d.itemText(1016));
        s->spines.min_attached_voxels = nsuint64(ns_atoi(d.itemText(1110).c_str()));
        s->spines.min_detached_voxels = nsuint64(ns_atoi(d.itemText(1111).c_str()));
        s->spines.z_spread_divisor = parse(d.itemText(1112));
        s->spines.z_spread_automated = d.isChecked(1117) ? 1 : 0;
        return NS_TRUE;
    case SETTINGS_PAGE_COMMAND:
        if (tag != 1117)
            return NS_FALSE;
        d.setEnabled(1112, !d.isChecked(1117));
        return NS_TRUE;
    default: return NS_FALSE;
    }
}

// Compares just the four values of the neurites page, so changes elsewhere in the record don't
// count. Numbers within 0.00001 are equal: 1.5 and 1.500001 match, 1.5 and 1.501 differ. The flag
// is compared as true or false, so 1 and 2 are the same.
bool settings_neurites_differ(const NsSettings* a, const NsSettings* b)
{
    auto differs = [](nsfloat x, nsfloat y) { return std::fabs(double(x) - double(y)) > 1e-5; };
    return differs(a->neurite.attachment_ratio, b->neurite.attachment_ratio) ||
           differs(a->neurite.min_length, b->neurite.min_length) ||
           differs(a->neurite.vertex_radius_scalar, b->neurite.vertex_radius_scalar) ||
           (a->neurite.realign_junctions != 0) != (b->neurite.realign_junctions != 0);
}

// ---- where the record lives -------------------------------------------------------------------

void store_settings_at(const TracingSettingsPlace& place, const NsSettings* settings)
{
    const nschar* entry = place.entry_name.c_str();
    if (place.image) {
        // The image's record keeps the other entries of its text as they were.
        const std::string path = place.image->exportSettingsText(place.frame, place.channel);
        // The exported text is a temporary file that this function has to delete, whether or not
        // the later steps succeed. An empty path means the export gave nothing to work on.
        if (!path.empty()) {
            const bool written = !ns_is_error(ns_settings_write(path.c_str(), entry, settings));
            // The import runs only after a successful write, so a failed write can't replace the
            // image's record with an incomplete text.
            const bool kept = written && place.image->importSettingsText(place.frame, place.channel, path);
            ::unlink(path.c_str());
            if (kept)
                return;
        }
    }
    // Reached without an image, and also when the export, the write or the import failed, so the
    // settings still go to the application's file.
    ns_settings_write(app_settings_file(), entry, settings);
}

nsboolean load_settings_from(const TracingSettingsPlace& place, NsPixelType pixel_type, NsSettings* settings)
{
    nsboolean found = NS_FALSE;
    // Reading goes into a copy, and the caller's record is replaced only once the entry was found.
    NsSettings read = *settings;
    const nschar* entry = place.entry_name.c_str();
    if (place.image) {
        const std::string path = place.image->exportSettingsText(place.frame, place.channel);
        if (!path.empty()) {
            ns_settings_read(path.c_str(), entry, &read, &found);
            ::unlink(path.c_str());
        }
    } else {
        ns_settings_read(app_settings_file(), entry, &read, &found);
    }
    if (found) {
        *settings = read;
        return NS_TRUE;
    }
    // A false result still leaves a usable record: the caller gets the defaults, not its old
    // values.
    ns_settings_get_default(settings);
    defaultThresholdOnImageScale(settings, pixel_type);
    return NS_FALSE;
}

TracingSettingsPlace app_settings_place()
{
    TracingSettingsPlace place;
    if (HWorkspace ws = app_current_workspace()) {
        place.image = ws->host_image;
        place.frame = ws->host_frame;
        place.channel = ws->host_channel;
    }
    // The entry the opened image's settings go under, while its window is the current one.
    const tagMainWindow* r = app_current_main_window();
    // The window's own entry name counts only if its workspace is the current one and the name
    // isn't empty; otherwise the general group is used. The separate null test matters because two
    // null workspaces would compare equal.
    place.entry_name = r && r->workspace && r->workspace == app_current_workspace() && r->entryName[0]
                           ? r->entryName
                           : app_settings_group();
    return place;
}

void store_settings(const NsSettings* settings)
{
    store_settings_at(app_settings_place(), settings);
}

// Writes straight into the current workspace's record and redraws whether an entry was found or
// the defaults were taken. Without a workspace it does nothing.
void load_settings()
{
    HWorkspace ws = app_current_workspace();
    if (!ws)
        return;
    load_settings_from(app_settings_place(), pixelTypeOf(ws), &ws->settings);
    app_request_redraw();
}

void read_jitter_config()
{
    AppOptions& o = app_options();
    NsConfigDb db;
    if (!ns_is_error(ns_config_db_construct(&db))) {
        const std::string& config = app_startup_state().configFile;
        if (!config.empty() && !ns_is_error(ns_config_db_read(&db, config.c_str(), nullptr))) {
            // The type is asked for only when the key exists, and a key of any type but integer
            // counts as absent.
            auto isInt = [&](const char* key) {
                return ns_config_db_has_key(&db, "jitter", key) &&
                       ns_config_db_get_type(&db, "jitter", key) == NS_CONFIG_DB_INT;
            };
            // The group is asked for first: the keys' queries expect it.
            if (ns_config_db_has_group(&db, "jitter") && isInt("x") && isInt("y") && isInt("z")) {
                // The three values change together or not at all: with x and y present but z
                // missing, all three keep what they had.
                o.jitter_x = ns_config_db_get_int(&db, "jitter", "x");
                o.jitter_y = ns_config_db_get_int(&db, "jitter", "y");
                o.jitter_z = ns_config_db_get_int(&db, "jitter", "z");
            }
        }
        // Runs whenever the construction succeeded, including after a failed read or a missing
        // group, so the database is released on every such path.
        ns_config_db_destruct(&db);
    }
    // Prints the values in force, which are the previous ones if the file supplied none.
    ns_println("JITTER=%d,%d,%d", o.jitter_x, o.jitter_y, o.jitter_z);
}
