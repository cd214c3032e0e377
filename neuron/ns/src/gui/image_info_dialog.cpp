/*
 * Fills and shows a modal panel describing the current workspace's volume: dimensions, region,
 * pixel format, storage sizes, average intensity, the recorded operations and additional lines.
 * image_info_dialog points two file-level pointers at strings on its own stack, and fill builds
 * the two longer texts in them through the image_info_append functions before copying them into
 * the text views. The pointers are set only while the dialog runs; outside that time the appends
 * do nothing and the two text getters return null.
 */
#include "neuron/ns/src/gui/image_info_dialog.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "foundation/dialogs.h"
#include "foundation/neuronToolHelpers.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/tracing_dialogs.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/image/nspixelprocs.h"
#include "neuron/ns/src/image/nsvoxelinfo.h"
#include "neuron/ns/src/std/nsstring.h"
#include "platform/dialogHost.h"

namespace {

// The two texts, made when the dialog opens and freed when it closes.
NsString* g_filters = nullptr;
NsString* g_additional = nullptr;

void append(NsString* s, const std::string& text)
{
    // Without an open dialog the target is null and the text is dropped, so the public append
    // functions may be called at any time.
    if (s)
        ns_string_append(s, text.c_str());
}

// A recorded parameter as a number, whichever its type.
double numberOf(const NsValue* v)
{
    // The type is told by its recorded name. A missing value, a missing type or a name not listed
    // below gives 0.
    const std::string_view t = v && v->type ? v->type : "";
    if (t == "nsfloat" || t == "nsfloat32")
        return double(ns_value_get_float(v));
    if (t == "nsdouble" || t == "nsfloat64")
        return ns_value_get_double(v);
    if (t == "nssize" || t == "nsuint64" || t == "nsulong" || t == "nsulonglong")
        return double(ns_value_get_size(v));
    if (t == "nsint" || t == "nsint32" || t == "nsuint" || t == "nsuint32" || t == "nsenum" || t == "nsboolean")
        return double(ns_value_get_int(v));
    return 0;
}

const NsValue* valueOf(const NsClosureRecord* r, nssize i)
{
    // Points into the record, so it is good only as long as the record is; past the last parameter
    // it is null, which numberOf reads as 0.
    return i < r->num_params ? &r->values[i] : nullptr;
}

const char* nameOf(const NsClosureRecord* r, nssize i)
{
    const NsClosureParam* p = i < r->num_params ? ns_closure_record_param(r, i) : nullptr;
    return p && p->name ? p->name : "";
}

void parameterLine(const NsClosureRecord* r, nssize i, char kind)
{
    // Records with fewer parameters than expected simply get fewer lines.
    if (i >= r->num_params)
        return;
    const double v = numberOf(valueOf(r, i));
    // Kind 'f' prints two decimals, so 2.5 shows as 2.50; any other kind drops the fraction and
    // prints an unsigned whole number.
    if (kind == 'f')
        append(g_filters, stringf("   %s = %.2f", nameOf(r, i), v) + "\r\n");
    else
        append(g_filters, stringf("   %s = %llu", nameOf(r, i), (unsigned long long)v) + "\r\n");
}

void parameterName(const NsClosureRecord* r, nssize i, const nschar* name)
{
    if (i < r->num_params)
        append(g_filters, stringf("   %s = %s", nameOf(r, i), name ? name : "") + "\r\n");
}

// A control of one box or text view of the dialog: the boxes use some tags
// alike, and the operations text's tag (1075) is also one of the region's.
kv::host::View* boxItem(windowT& d, const char* box, long tag)
{
    kv::host::DialogHost* h = kv::host::dialogHost();
    kv::host::View* content = d.contentView();
    // The box is found first and the tag looked up only inside it, because a search of the whole
    // content could meet another box's control with the same tag. Tag 1067, for example, is used
    // in both boxROI and boxPixels.
    kv::host::View* b = h && content ? h->viewWithIdentifier(content, box) : nullptr;
    return b ? b->viewWithTag(tag) : nullptr;
}

void setBoxText(windowT& d, const char* box, long tag, const std::string& text)
{
    // A control that cannot be found is skipped, so a missing box leaves the rest of the dialog to
    // be filled as usual.
    if (kv::host::View* v = boxItem(d, box, tag); v && kv::host::dialogHost())
        kv::host::dialogHost()->setStringValue(v, text);
}

std::string llu(nsuint64 v)
{
    return stringf("%llu", (unsigned long long)v);
}

void fill(windowT& d, HWorkspace ws)
{
    const NsImage* volume = workspace_volume(ws);
    const nssize w = ns_image_width(volume), h = ns_image_height(volume), l = ns_image_length(volume);
    setBoxText(d, "boxDimension", 1064, llu(w));
    setBoxText(d, "boxDimension", 1065, llu(h));
    setBoxText(d, "boxDimension", 1066, llu(l));

    WorkspaceScaleInfo roi;
    workspace_scale_info(ws, &roi);
    const nsint64 starts[3] = {roi.x1, roi.y1, roi.z1}, ends[3] = {roi.x2, roi.y2, roi.z2},
                  sizes[3] = {roi.width, roi.height, roi.length};
    const double percents[3] = {roi.width_percent, roi.height_percent, roi.length_percent};
    for (int a = 0; a < 3; ++a) {
        // Each axis takes four tags in the order start, percent, end, size: x has 1067 to 1070, y
        // 1071 to 1074 and z 1075 to 1078.
        const long base = 1067 + 4 * a;
        setBoxText(d, "boxROI", base, llu(nsuint64(starts[a])));
        setBoxText(d, "boxROI", base + 1, stringf("%.2f", percents[a]));
        setBoxText(d, "boxROI", base + 2, llu(nsuint64(ends[a])));
        setBoxText(d, "boxROI", base + 3, llu(nsuint64(sizes[a])));
    }
    setBoxText(d, "boxROI", 1079, stringf("%.2f", roi.voxel_percent));

    const NsPixelType type = ns_image_pixel_type(volume);
    NsPixelInfo info;
    ns_pixel_info(&info, type);
    setBoxText(d, "boxPixels", 1067, llu(nsuint64(w) * nsuint64(h) * nsuint64(l)));
    const nschar* format = ns_pixel_format_to_string(info.format);
    setBoxText(d, "boxPixels", 1068, format ? format : "");
    // A format without a first channel leaves the component text empty.
    const nschar* component = info.first ? ns_pixel_channel_type_to_string(info.first->type) : nullptr;
    setBoxText(d, "boxPixels", 1069, component ? component : "");
    const nschar* description = ns_pixel_type_to_string(type);
    setBoxText(d, "boxPixels", 1070, description ? description : "");

    NsVoxelAccess va;
    ns_voxel_access_init(&va, volume);
    setBoxText(d, "boxSizes", 1071, llu(ns_pixel_bits(type)));
    setBoxText(d, "boxSizes", 1072, llu(va.row_size));
    setBoxText(d, "boxSizes", 1073, llu(va.slice_size));
    char bytes[64];
    // The total is the slice size times the number of slices, so it includes whatever the slice
    // size counts beyond the bare pixels.
    formatByteSize(nsuint64(va.slice_size) * nsuint64(l), bytes, sizeof bytes);
    setBoxText(d, "boxSizes", 1074, bytes);
    setBoxText(d, "boxIntensity", 1077, stringf("%.2f", workspace_average_intensity(ws)));

    // The text is built by appending, so it has to start empty.
    ns_string_set(g_filters, "");
    NsList* filters = workspace_operation_records(ws);
    if (ns_list_is_empty(filters))
        append(g_filters, "None\r\n");
    // Numbering starts at 1 and follows the list order. A null entry adds no text but still uses
    // up its number.
    nsuint64 n = 0;
    for (nslistiter i = ns_list_begin(filters); i != ns_list_end(filters); i = ns_list_iter_next(i))
        image_info_append_filter(static_cast<const NsClosureRecord*>(ns_list_iter_get_object(i)), ++n);
    setBoxText(d, "filtersTE", 1075, ns_string_get(g_filters));

    ns_string_set(g_additional, "");
    NsList* lines = workspace_info_lines(ws);
    if (ns_list_is_empty(lines))
        append(g_additional, "None");
    for (nslistiter i = ns_list_begin(lines); i != ns_list_end(lines); i = ns_list_iter_next(i))
        image_info_append_lines(static_cast<const nschar*>(ns_list_iter_get_object(i)));
    setBoxText(d, "additionalTE", 1101, ns_string_get(g_additional));
}

} // namespace

const nschar* image_info_filters_text()
{
    // The pointer belongs to a string that is destroyed when the dialog closes, so callers must
    // not keep it.
    return g_filters ? ns_string_get(g_filters) : nullptr;
}

const nschar* image_info_additional_text()
{
    return g_additional ? ns_string_get(g_additional) : nullptr;
}

void image_info_append_filter(const NsClosureRecord* r, nsuint64 number)
{
    if (!r)
        return;
    const std::string title = ns_closure_record_name(r) ? ns_closure_record_name(r) : "";
    // A line holding one space sets each operation apart from what comes before it.
    append(g_filters, " \r\n");
    append(g_filters, stringf("%llu) %s", (unsigned long long)number, title.c_str()) + "\r\n");
    // The operation's name selects which parameter positions are shown, so these numbers must
    // match the order in which each operation records its parameters. A name that matches no
    // branch gets its title line alone.
    if (title == "Dynamic Range" || title == "Brightness/Contrast") {
        parameterLine(r, 6, 'f');
        parameterLine(r, 7, 'f');
    } else if (title == "Gamma Correction") {
        parameterLine(r, 6, 'f');
    } else if (title == "Resize") {
        for (nssize i : {2u, 3u, 4u, 8u, 9u, 10u})
            parameterLine(r, i, 'u');
        // parameterName checks the range too, but its argument is worked out first: without this
        // test a missing parameter would be read as 0 and looked up as a type.
        if (6 < r->num_params)
            parameterName(r, 6, ns_pixel_proc_resize_interp_type_to_string(nsenum(numberOf(valueOf(r, 6)))));
    } else if (title == "Noise") {
        parameterLine(r, 6, 'f');
        parameterLine(r, 7, 'u');
        parameterLine(r, 8, 'f');
        parameterLine(r, 9, 'f');
    } else if (title == "Vertical Flip" || title == "Horizontal Flip" || title == "Optical-Axis Flip") {
        if (6 < r->num_params)
            parameterName(r, 6, ns_pixel_proc_flip_type_to_string(nsint(numberOf(valueOf(r, 6)))));
    } else if (title == "Subsample") {
        for (nssize i : {11u, 12u, 13u})
            parameterLine(r, i, 'f');
    }
}

void image_info_append_lines(const nschar* text)
{
    if (!text)
        return;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A carriage return is removed only where a line feed followed it; one at the very end of
        // the text stays.
        if (end != std::string_view::npos && !line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Blank lines are dropped and the others end in the same pair of characters: "a\r\n\r\nb"
        // becomes "a\r\nb\r\n".
        if (!line.empty())
            append(g_additional, std::string(line) + "\r\n");
        // Needed before the next step: npos + 1 wraps to 0, so nothing would be removed and the
        // loop would not end.
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
}

void image_info_dialog()
{
    HWorkspace ws = app_current_workspace();
    if (!ws)
        return;
    NsString filters, additional;
    ns_string_construct(&filters);
    ns_string_construct(&additional);
    g_filters = &filters;
    g_additional = &additional;
    {
        // The inner scope destroys the window before the pointers are cleared and the strings
        // destroyed.
        windowT d;
        if (tracing_dialog_load(d, "IMAGE_INFO")) {
            fill(d, ws);
            // Tag 1 is the only one the handler answers with a non-zero value.
            runModalPanel(d.window(), nullptr, [](long tag, const kv::host::ModalEvent&) { return tag == 1 ? 1L : 0L; },
                          nullptr);
            d.setVisible(false);
        }
    }
    // Cleared before the strings are destroyed, so the getters return null and not a pointer into
    // a dead string.
    g_filters = g_additional = nullptr;
    ns_string_destruct(&filters);
    ns_string_destruct(&additional);
}
