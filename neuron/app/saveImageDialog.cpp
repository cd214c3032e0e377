#include "neuron/app/saveImageDialog.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <vector>

#include "foundation/stringf.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/modal_dialog.h"
#include "neuron/ns/src/gui/workspace_io.h"
#include "neuron/ns/src/std/nserror.h"
#include "platform/panels.h"

namespace {

constexpr std::size_t kNameLimit = 1024;

// What the dialog keeps from one run to the next (one dialog at a time).
struct Remembered {
    std::string folder, prefix;
    int typeIndex = 0;
    bool zeroFill = true, series = true;
};
Remembered& remembered()
{
    static Remembered r;
    return r;
}

std::string joined(const std::string& folder, const std::string& name)
{
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

bool seriesName(const SaveDialogState& s, long number, std::string* out)
{
    char name[kNameLimit];
    if (!app_series_file_name(s.prefix.c_str(), save_dialog_extension(s.typeIndex), s.zeroFill, nssize(number),
                              nssize(std::max(1L, s.sliceCount)), name, sizeof name))
        return false;
    *out = name;
    return true;
}

bool fileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The prefix with the blanks around it dropped, as the series names take it.
std::string trimmed(const std::string& p)
{
    const auto first = p.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return p.substr(first, p.find_last_not_of(" \t") - first + 1);
}

// The folder a first run starts from: the folder of the traced image's file
// (the sequence's file for a sequence channel), else the working directory
// (read, never changed).
std::string startFolder(HWorkspace ws)
{
    std::string file = ws && ws->host_image ? ws->host_image->filePath() : std::string();
    if (file.empty() && ws)
        file = ws->file_name;
    if (!file.empty()) {
        const std::filesystem::path parent = std::filesystem::path(file).parent_path();
        if (!parent.empty())
            return parent.string();
    }
    std::error_code e;
    const std::filesystem::path here = std::filesystem::current_path(e);
    return e ? std::string() : here.string();
}

// The prefix a first run starts from for a sequence channel: the base name of
// the sequence's file (its name when it has none), so that the files are named
// after it; a volume opened from a file starts with none.
std::string startPrefix(HWorkspace ws)
{
    if (!ws || !ws->host_image)
        return std::string();
    std::string file = ws->host_image->filePath();
    if (file.empty())
        file = ws->host_image->name();
    return std::filesystem::path(file).stem().string().substr(0, kNameLimit - 1);
}

constexpr long kFolder = 1022, kFolderButton = 1023, kPrefix = 1024, kType = 1025, kZeroFill = 1026,
               kSeries = 1027, kBits = 1028, kPreview = 1030;

struct SaveDialog {
    nsgui::ModalDialog d;
    SaveDialogState s;
    bool done = false, ok = false, guard = false;

    kv::host::DialogHost* host() { return kv::host::dialogHost(); }

    void fillCombo(long tag, std::initializer_list<const char*> titles, int selected)
    {
        kv::host::View* v = d.items.item(tag);
        if (!v || !host())
            return;
        while (host()->itemCount(v) > 0)
            host()->removeItem(v, 0);
        for (const char* t : titles)
            host()->addItem(v, t);
        host()->selectItem(v, selected);
    }
    int comboIndex(long tag)
    {
        kv::host::View* v = d.items.item(tag);
        return v && host() ? host()->selectedItem(v) : -1;
    }
    bool checked(long tag)
    {
        kv::host::View* v = d.items.item(tag);
        return v && host() && host()->state(v) == 1;
    }
    void preview()
    {
        std::string text;
        SaveDialogNames names;
        if (!save_dialog_names(s, &text, &names))
            return;  // a name too long: the previous preview stays
        guard = true;
        d.w.setItemString(kPreview, text);
        guard = false;
    }
    void fill(HWorkspace ws)
    {
        guard = true;
        fillCombo(kType, {"TIFF (*.tif;*.tiff)", "RAW (*.raw)"}, s.typeIndex);
        if (!s.projections)
            fillCombo(kBits, {"8-bit", "12-bit", "16-bit"}, s.chosenBitsIndex);
        if (s.folder.empty())
            s.folder = startFolder(ws);
        if (s.prefix.empty())
            s.prefix = startPrefix(ws);
        d.w.setItemString(kFolder, s.folder);
        d.w.setItemString(kPrefix, s.prefix);
        d.items.setChecked(kZeroFill, s.zeroFill);
        d.items.setChecked(kSeries, s.series);
        d.items.setEnabled(kZeroFill, s.series);
        guard = false;
        preview();
    }
    bool confirmed()
    {
        SaveDialogNames names;
        std::string text;
        if (!save_dialog_names(s, &text, &names))
            return false;
        const std::string replace = save_dialog_replace_question(s, names, fileExists);
        if (!replace.empty() && gui_message_box(d.w.window(), replace.c_str(), "NeuronTracer", 4 | 48) == 7)
            return false;
        const std::string depth = save_dialog_bit_depth_question(s);
        return depth.empty() || gui_message_box(d.w.window(), depth.c_str(), "NeuronTracer", 4 | 48) == 6;
    }
    void event(long tag)
    {
        if (guard)
            return;
        switch (tag) {
        case kFolder: s.folder = d.items.text(kFolder, kNameLimit - 1); break;
        case kFolderButton: {
            kv::PanelOptions o;
            o.isOpenPanel = true;
            o.canChooseDirectories = true;
            if (!s.folder.empty())
                o.directory = s.folder;
            o.sheetWindow = d.w.window();
            if (auto chosen = kv::PanelHost::current().runPanel(o); chosen && !chosen->empty()) {
                s.folder = chosen->front().substr(0, kNameLimit - 1);
                guard = true;
                d.w.setItemString(kFolder, s.folder);
                guard = false;
            }
            break;
        }
        case kPrefix:
            s.prefix = d.items.text(kPrefix, kNameLimit - 1);
            preview();
            break;
        case kType:
            if (const int i = comboIndex(kType); i == 0 || i == 1)
                s.typeIndex = i;
            preview();
            break;
        case kZeroFill:
            s.zeroFill = checked(kZeroFill);
            preview();
            break;
        case kSeries:
            s.series = checked(kSeries);
            d.items.setEnabled(kZeroFill, s.series);
            preview();
            break;
        case kBits:
            if (const int i = comboIndex(kBits); i >= 0 && i <= 2)
                s.chosenBitsIndex = i;
            break;
        case 1: {
            // Edits the loop had no turn for yet count as they stand.
            s.folder = d.items.text(kFolder, kNameLimit - 1);
            s.prefix = d.items.text(kPrefix, kNameLimit - 1);
            Remembered& r = remembered();
            r.folder = s.folder;
            r.prefix = s.prefix;
            r.typeIndex = s.typeIndex;
            r.zeroFill = s.zeroFill;
            r.series = s.series;
            if (confirmed()) {
                ok = true;
                done = true;
            }
            break;
        }
        case 2:
        case 0: done = true; break;
        default: break;
        }
    }
};

bool runDialog(kv::host::Window* parent, HWorkspace ws, SaveDialogState* state, bool projections)
{
    SaveDialog dialog;
    const Remembered& r = remembered();
    SaveDialogState& s = dialog.s;
    s.folder = r.folder;
    s.prefix = r.prefix;
    s.typeIndex = r.typeIndex;
    s.zeroFill = r.zeroFill;
    s.series = r.series;
    s.projections = projections;
    if (ws) {
        const int index = save_dialog_bits_index(workspace_volume_pixel_type(ws));
        if (index >= 0)
            s.imageBitsIndex = s.chosenBitsIndex = index;
        s.sliceCount = long(workspace_applied_region(ws).length);
    }
    if (!dialog.d.open(projections ? "SAVE_PROJECTIONS" : "DLG_INTEGRATION", parent, false))
        return false;
    dialog.fill(ws);
    while (!dialog.done)
        dialog.event(dialog.d.w.modalLoop(false));
    if (state)
        *state = s;
    return dialog.ok;
}

std::string folderPrefix(const SaveDialogState& s, bool series)
{
    // The series names drop the blanks around the prefix; the folder is put
    // before the name so nothing depends on the working directory.
    return joined(s.folder, series ? trimmed(s.prefix) : s.prefix);
}

// A write that failed says why, as the tracer's other saves do.
void reportWriteFailure(kv::host::Window* window, nsint status)
{
    if (status != 0)
        gui_message_box(window, ns_error_string(nserror(status)), "NeuronTracer", 0x10);
}

} // namespace

const char* save_dialog_extension(int typeIndex)
{
    return typeIndex == 1 ? ".raw" : ".tif";
}

unsigned save_dialog_bits(int bitsIndex)
{
    return bitsIndex == 0 ? 8u : bitsIndex == 1 ? 12u : 16u;
}

int save_dialog_bits_index(NsPixelType type)
{
    switch (type) {
    case NS_PIXEL_LUM_U8: return 0;
    case NS_PIXEL_LUM_U12: return 1;
    case NS_PIXEL_LUM_U16: return 2;
    default: return -1;
    }
}

bool save_dialog_names(const SaveDialogState& s, std::string* preview, SaveDialogNames* names)
{
    const std::string ext = save_dialog_extension(s.typeIndex);
    SaveDialogNames n;
    std::string text;
    auto fits = [](const std::string& name) { return name.size() < kNameLimit; };
    if (s.projections) {
        const std::string xy = s.prefix + "_xy" + ext, zy = s.prefix + "_zy" + ext, xz = s.prefix + "_xz" + ext;
        n.xy = joined(s.folder, xy);
        n.zy = joined(s.folder, zy);
        n.xz = joined(s.folder, xz);
        if (!fits(n.xy) || !fits(n.zy) || !fits(n.xz))
            return false;
        text = xy + "  " + zy + "  " + xz;
    } else if (s.series) {
        std::string first, last;
        const long count = std::max(1L, s.sliceCount);
        if (!seriesName(s, 1, &first) || !seriesName(s, count, &last))
            return false;
        n.first = joined(s.folder, first);
        n.last = joined(s.folder, last);
        if (!fits(n.first) || !fits(n.last))
            return false;
        n.firstNumber = 1;
        n.lastNumber = count;
        text = first + " ... " + last;
    } else {
        text = s.prefix + ext;
        n.single = joined(s.folder, text);
        if (!fits(n.single))
            return false;
    }
    if (preview)
        *preview = text;
    if (names)
        *names = n;
    return true;
}

std::string save_dialog_replace_question(const SaveDialogState& s, const SaveDialogNames& n,
                                         const std::function<bool(const std::string&)>& exists)
{
    if (s.projections) {
        std::vector<std::string> found;
        for (const std::string* name : {&n.xy, &n.zy, &n.xz})
            if (exists(*name))
                found.push_back(*name);
        if (found.empty())
            return std::string();
        std::string text;
        for (std::size_t i = 0; i < found.size(); ++i)
            text += (i ? " and\n" : "") + found[i];
        return text + (found.size() == 1 ? " already exists.\nDo you want to replace it?"
                                         : " already exist.\nDo you want to replace them?");
    }
    if (s.series) {
        for (long k = n.firstNumber; k <= n.lastNumber; ++k) {
            std::string name;
            if (seriesName(s, k, &name) && exists(joined(s.folder, name)))
                return "One or more files in the series from\n" + n.first + " to\n" + n.last +
                       " already exists.\nDo you want to replace them?";
        }
        return std::string();
    }
    if (exists(n.single))
        return n.single + " already exists.\nDo you want to replace it?";
    return std::string();
}

std::string save_dialog_bit_depth_question(const SaveDialogState& s)
{
    if (s.projections || s.chosenBitsIndex == s.imageBitsIndex)
        return std::string();
    const unsigned have = save_dialog_bits(s.imageBitsIndex), want = save_dialog_bits(s.chosenBitsIndex);
    const bool sizeChanges = (have == 8) != (want == 8);
    if (want < have)
        return stringf("Decreasing bit depth from %u bits to %u bits.\n\nThis will result in%s a loss of "
                       "information.\nAre you sure you want to proceed?\n",
                       have, want, sizeChanges ? " a smaller file size, but with" : "");
    return stringf("Increasing bit depth from %u bits to %u bits.\n\nThis will result in%s no gain in "
                   "information.\nAre you sure you want to proceed?\n",
                   have, want, sizeChanges ? " a larger file size with" : "");
}

void save_dialog_forget_folder()
{
    remembered().folder.clear();
    remembered().prefix.clear();
}

bool run_save_image_dialog(kv::host::Window* parent, HWorkspace ws, SaveDialogState* state)
{
    return runDialog(parent, ws, state, false);
}

bool run_save_projections_dialog(kv::host::Window* parent, HWorkspace ws, SaveDialogState* state)
{
    return runDialog(parent, ws, state, true);
}

void save_image(kv::host::Window* window, HWorkspace ws)
{
    if (!ws)
        return;
    SaveDialogState s;
    if (!run_save_image_dialog(window, ws, &s))
        return;
    const std::string prefix = folderPrefix(s, s.series);
    reportWriteFailure(window, workspace_write_volume(ws, window, prefix.c_str(), save_dialog_extension(s.typeIndex),
                                                      s.zeroFill, s.series, nsint32(save_dialog_bits(s.chosenBitsIndex))));
}

void save_projections(kv::host::Window* window, HWorkspace ws)
{
    if (!ws)
        return;
    SaveDialogState s;
    if (!run_save_projections_dialog(window, ws, &s))
        return;
    const std::string prefix = folderPrefix(s, false);
    reportWriteFailure(window, workspace_write_projections(ws, prefix.c_str(), save_dialog_extension(s.typeIndex), 0));
}
