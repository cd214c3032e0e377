#include "neuron/app/tracingExports.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "bridges/ImageJ.h"
#include "bridges/excel.h"
#include "foundation/Pref.h"
#include "neuron/app/ShollBonfireResult.h"
#include "neuron/app/modelFiles.h"
#include "neuron/app/neuronJImport.h"
#include "neuron/app/tracingTables.h"
#include "neuron/ns/src/gui/gui.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/gui/workspace_io.h"
#include "neuron/ns/src/model/nsmodel.h"
#include "platform/fileIO.h"
#include "platform/host.h"
#include "platform/tempFolder.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kRadiusKey = "neuronTracerSpineToExcelWithSpineIntensityRAdiusUm";

// A new empty file of the user's private temporary folder; empty when none can be made.
std::string temporaryFile(const char* stem, const char* extension)
{
    std::string path;
    const int fd = kv::createUniqueTemporaryFile(stem, extension, &path);
    if (fd < 0)
        return std::string();
    ::close(fd);
    return path;
}

std::optional<std::string> readWhole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool nonEmptyFile(const std::string& path)
{
    std::error_code ec;
    return fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0;
}

// The text on the general pasteboard, the pasteboard cleared first.
void putOnPasteboard(const std::string& text)
{
    kv::host::Host* h = kv::host::host();
    kv::host::Pasteboard* pb = h ? h->generalPasteboard() : nullptr;
    if (!pb)
        return;
    pb->clear();
    pb->write({kv::host::PasteboardWriter::ofText(text)});
}

// The spines table of the current window as comma-separated text with the
// intensity radius, through a file of its own; none when nothing was written
// (the save told the user why, or the user declined) or it cannot be read.
std::optional<std::string> spinesText(nsfloat radius, kvStatus* status)
{
    const std::string path = temporaryFile("spines", ".csv");
    if (path.empty()) {
        *status = errorf("The spines cannot be exported: no temporary file can be made (%@).", std::strerror(errno));
        return std::nullopt;
    }
    save_spines(path.c_str(), radius);
    std::optional<std::string> text;
    if (nonEmptyFile(path)) {
        text = readWhole(path);
        if (!text)
            *status = errorf("The spines cannot be exported: the table written cannot be read back.");
    }
    ::unlink(path.c_str());
    return text;
}

// The NeuronJ folder with the XY projection of the region of interest in it:
// the TIFF is written under a name of its own and renamed when complete, and
// a folder that does not exist yet is made under a name of its own and
// renamed when it holds the TIFF (an existing folder keeps its tracings).
kvStatus writeNeuronJFolder(HWorkspace ws, const NeuronJPaths& p)
{
    std::error_code ec;
    const bool existed = fs::is_directory(p.folder, ec);
    std::string folder = p.folder;
    if (!existed) {
        folder = (fs::path(p.folder).parent_path() / ("." + p.base + ".NeuronJ-" + kv::newUUIDString())).string();
        if (::mkdir(folder.c_str(), 0777) != 0)
            return errorf("The folder \"%@\" cannot be made (%@).", p.folder, std::strerror(errno));
    }
    const std::string tiff = folder + "/" + p.base + ".tif";
    // Written beside the file it replaces (where a link of its name leads).
    const std::string resolved = kv::replacedFileOf(tiff);
    const fs::path place(resolved.empty() ? tiff : resolved);
    const std::string partial =
        (place.parent_path() / ("." + kv::temporaryStemOf(p.base) + "-" + kv::newUUIDString())).string();
    workspace_write_projections(ws, partial.c_str(), ".tif", 1);
    const std::string written = partial + ".tif";
    kvStatus status = 0;
    if (!nonEmptyFile(written) || kv::replaceWithTemporary(written, tiff) != 0)
        status = errorf("The image for NeuronJ cannot be written to \"%@\".", p.tiff);
    if (status == 0 && !existed && ::rename(folder.c_str(), p.folder.c_str()) != 0)
        status = errorf("The folder \"%@\" cannot be made (%@).", p.folder, std::strerror(errno));
    if (status != 0) {
        ::unlink(written.c_str());
        if (!existed)
            fs::remove_all(folder, ec);
    }
    return status;
}

// ImageJ on the TIFF: Fiji where one is configured, else ImageJ; their
// message when neither is there.
kvStatus startImageJ(const std::string& tiff)
{
    imagej::FijiController fiji;
    if (fiji.found())
        return fiji.openFile(tiff);
    return imagej::ImageJController().openFile(tiff);
}

// The Sholl analysis of the model text in the record: a text without nodes
// changes nothing; a tree the check refuses replaces the nodes (and shows its
// error points) but keeps the results of the last analysis.
void runSholl(ShollBonfireResult& record, const std::string& text)
{
    ShollBonfireResult read;
    read.coordinateScale = record.coordinateScale;
    if (readSwcFile(read, text.data(), std::int64_t(text.size())) != 0)
        return;
    record.analysis.nodes = read.analysis.nodes;
    if (checkShollNodes(record) != 0)
        return;
    computeSholl(record);
}

} // namespace

bool tracing_export_tag(nsint32 tag)
{
    return tag >= 31303 && tag <= 31310;
}

std::string export_header_line(const std::string& imageFile, const std::string& dataIdText, nsint64 frameCount,
                               nsint32 channelCount, nsint64 frame, nsint32 channel)
{
    std::string line = fs::path(imageFile).filename().string() + " " + dataIdText;
    char part[64];
    if (frameCount > 1) {
        std::snprintf(part, sizeof part, " frame:%ld", long(frame + 1));
        line += part;
    }
    if (channelCount > 1) {
        std::snprintf(part, sizeof part, " chan:%d", int(channel + 1));
        line += part;
    }
    return line;
}

NeuronJPaths neuronj_paths(const std::string& imageFile, nsint64 frameCount, nsint32 channelCount, nsint64 frame,
                           nsint32 channel)
{
    const fs::path image(imageFile);
    NeuronJPaths p;
    p.base = image.stem().string();
    char part[64];
    if (frameCount > 1) {
        std::snprintf(part, sizeof part, ".fr%ld", long(frame + 1));
        p.base += part;
    }
    if (channelCount > 1) {
        std::snprintf(part, sizeof part, ".ch%d", int(channel + 1));
        p.base += part;
    }
    p.folder = (image.parent_path() / (p.base + ".NeuronJ")).string();
    p.tiff = (fs::path(p.folder) / (p.base + ".tif")).string();
    return p;
}

std::string spines_clipboard_text(std::string csv)
{
    for (char& c : csv)
        if (c == ',')
            c = '\t';
    return csv;
}

std::function<std::optional<std::string>(const std::string&, const std::string&)>& tracing_text_input()
{
    static std::function<std::optional<std::string>(const std::string&, const std::string&)> input;
    return input;
}

kvStatus menu_export(NeuronTracerWindowControl* window, nsint32 tag)
{
    HWorkspace ws = window ? window->workspace() : nullptr;
    NsHostImage* image = ws ? ws->host_image : nullptr;
    if (!image || !tracing_export_tag(tag))
        return 0;
    const nsint64 frames = image->frameCount();
    const nsint32 channels = image->channelCount();
    const nsint64 frame = ws->host_frame;
    const nsint32 channel = nsint32(ws->host_channel);
    const std::string file = image->filePath();

    if (tag == 31308 || tag == 31309) {
        if (file.empty())
            return errorf("The image has no file beside which NeuronJ files could go.");
        const NeuronJPaths p = neuronj_paths(file, frames, channels, frame, channel);
        if (tag == 31308) {
            const kvStatus status = writeNeuronJFolder(ws, p);
            return status != 0 ? status : startImageJ(p.tiff);
        }
        const std::string swc = temporaryFile("swc_temp", ".swc");
        if (swc.empty())
            return errorf("The NeuronJ tracing cannot be read: no temporary file can be made (%@).", std::strerror(errno));
        const double size = image->pixelSizeUm() > 0 ? image->pixelSizeUm() : 1.0;
        const kvStatus status = neuronJTracingToSwc(p.tiff, swc, float(1.0 / (image->horizontalBinning() * size)));
        if (status == 0)
            import_swc(swc.c_str());
        ::unlink(swc.c_str());
        return status;
    }

    std::string text = export_header_line(file, image->dataIdText(), frames, channels, frame, channel);
    std::string data;
    if (tag == 31304 || tag == 31305 || tag == 31310) {
        if (!image->syncedModelText(frame, channel, data))
            return errorf("The traced model cannot be exported: the window's model could not be copied.");
        if (tag == 31310) {
            // An empty model is named as "Sholl Analysis" names it; the last
            // results stay.
            const NsModel* model = workspace_displayed_model(ws);
            if (!model || ns_model_num_origins(model) == 0)
                return errorf("No model origin detected. You must create a\nmodel before running Sholl Analysis.");
            if (ShollBonfireResult* record = window->shollRecord(true))
                runSholl(*record, data);
            image->redrawWindow();
            return 0;
        }
        text += " neurite\n";
    } else {
        nsfloat radius = 0;
        if (tag == 31307) {
            const double last = Pref(kRadiusKey, kv::Value(0.0)).doubleForKey(0);
            char shown[64];
            std::snprintf(shown, sizeof shown, "%g", last);
            auto& input = tracing_text_input();
            const std::optional<std::string> answer = input ? input("radius [µm]?", shown) : std::nullopt;
            if (!answer)
                return 0;
            radius = nsfloat(std::strtod(answer->c_str(), nullptr));
            Pref(kRadiusKey).setValue(kv::Value(double(radius)));
        }
        kvStatus status = 0;
        const std::optional<std::string> csv = spinesText(radius, &status);
        if (!csv)
            return status;
        data = spines_clipboard_text(*csv);
        text += " spine\n";
    }
    text += data;
    putOnPasteboard(text);
    if (tag == 31305 || tag == 31306 || tag == 31307)
        return excel::pasteToNewExcelWorkbook(text);
    return 0;
}
