#include "app/scriptingModel.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <optional>

#include "ad/AdDialog.h"
#include "element/ElOp.h"
#include "foundation/dialogs.h"
#include "foundation/fileT.h"
#include "foundation/messageT.h"
#include "foundation/windowT.h"
#include "formats/BioImageExportDialogView.h"
#include "formats/movieExport.h"
#include "formats/tiffWriter.h"
#include "foundation/stringf.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "platform/tempFolder.h"
#include "platform/dispatch.h"
#include "platform/status.h"
#include "platform/url.h"
#include "plot/graph/PlotWindow.h"

namespace kv::scripting {

namespace {

constexpr std::int64_t msgCollectImageWindows = 30052;
constexpr std::int64_t msgCollectAdWindows = 30054;
constexpr std::int64_t msgNameQuery = 30050;
constexpr std::int64_t msgShowNeuronTracing = 31301;
constexpr int kCannotGetProperty = -1728;
constexpr int kCannotSetProperty = -10006;
constexpr int kCannotMakeInteger = -1700;
constexpr std::uint32_t kCreatorKelv = 0x6B654C76; // 'keLv'

// Every open window fills the list in answer to the code.
std::vector<windowControllerT*> gather(std::int64_t code)
{
    std::vector<windowControllerT*> list;
    if (applicationTerminating)
        return list;
    auto ask = [&] {
        messageT m;
        m.code = code;
        m.objectRef = &list;
        // The base window answers 30051 through the first argument.
        m.param1 = reinterpret_cast<std::int64_t>(&list);
        broadcastMessageRecord(&m);
    };
    if (kv::dispatch::isMainThread())
        ask();
    else
        kv::dispatch::sync(ask);
    return list;
}

BioImage* imageOf(windowControllerT* c)
{
    return c ? dynamic_cast<BioImage*>(c->windowt()) : nullptr;
}

ElOp* recordOf(windowControllerT* c)
{
    // An A/D record window: a data element that is not an image.
    if (!c || imageOf(c))
        return nullptr;
    return dynamic_cast<ElOp*>(c->windowt());
}

bool listed(const std::vector<windowControllerT*>& list, windowControllerT* c)
{
    for (windowControllerT* x : list)
        if (x == c)
            return true;
    return false;
}

std::string withoutExtension(const std::string& path)
{
    std::filesystem::path p(path);
    return p.has_extension() ? (p.parent_path() / p.stem()).string() : path;
}

// The integer part of a number a script gives, when it is finite and lies
// within an int's range (the range of frames, slices, zooms and data numbers).
std::optional<std::int64_t> integerPart(const kv::Value& value)
{
    if (const std::optional<std::int64_t> i = value.asInteger())
        return *i >= std::numeric_limits<std::int32_t>::min() && *i <= std::numeric_limits<std::int32_t>::max()
                   ? i
                   : std::nullopt;
    if (!value.isNumber())
        return std::nullopt;
    const double d = std::trunc(value.doubleValue());
    if (!std::isfinite(d) || d < std::numeric_limits<std::int32_t>::min() ||
        d > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return std::int64_t(d);
}

// A script's value as the error text names it.
std::string valueText(const kv::Value& value)
{
    if (const std::string* s = value.asString())
        return "\"" + *s + "\"";
    if (const std::optional<std::int64_t> i = value.asInteger())
        return std::to_string(*i);
    char b[32];
    std::snprintf(b, sizeof b, "%g", value.doubleValue());
    return b;
}

bool boolArgument(const kv::Value& args, const char* key)
{
    const kv::Value* v = args.find(key);
    return v && v->boolValue();
}

std::string stringArgument(const kv::Value& args, const char* key)
{
    const kv::Value* v = args.find(key);
    const std::string* s = v ? v->asString() : nullptr;
    return s ? *s : std::string();
}

int exportImage(BioImage& img, windowControllerT* c, const kv::Value& args, std::vector<std::string>& written)
{
    const std::string type = stringArgument(args, "FileType");
    std::string file = stringArgument(args, "File");
    const std::string base = file.empty() ? defaultOutputPathWithoutExt(c) : withoutExtension(file);
    const std::int64_t last = std::max<std::int64_t>(0, img.frameCount() - 1);
    const int segments = std::max<int>(1, int(img.segmentList().size()));
    if (type == "tiff") {
        const std::string path = base + ".tiff";
        fileT target(kv::fileUrl(path));
        const std::string format = stringArgument(args, "tiffFormat");
        const int code = format.empty() ? -1 : kv_tiff::tiffFormatOfName(format);
        // A file an open window shows is not written over.
        std::vector<std::string> files{path};
        if (code >= 0)
            for (const std::string& p : tiffChannelFilePaths(img, path, code))
                files.push_back(p);
        if (const int st = refuseFilesShownInWindows(files))
            return st;
        if (code < 0) {
            const int st = writeTiffStack(img, target, 0, last, segments, false);
            if (st == statusOK)
                written.push_back(path);
            return st;
        }
        int st = statusOK;
        files = exportTiff(img, target, code, 0, last, 1, kCreatorKelv, false, false, &st);
        // The files are named in the target's folder.
        const std::string folder = std::filesystem::path(path).parent_path().string();
        for (const std::string& name : files)
            written.push_back((std::filesystem::path(folder) / name).string());
        return files.empty() ? (st != statusOK ? st : statusError) : st;
    }
    if (type == "movie") {
        double speed = 1;
        if (const kv::Value* v = args.find("speed"); v && v->doubleValue() > 0)
            speed = v->doubleValue();
        const bool separated = boolArgument(args, "separatedSegment");
        // Both run from the first data segment (an image of one stays where it is).
        if (separated || boolArgument(args, "combinedSegments"))
            img.gotoElement(0);
        if (separated) {
            // One movie per segment, "<base>.<g>.mov" for g = 1, 2, ... in base's folder.
            const std::filesystem::path b(base);
            for (int g = 1;; ++g) {
                const std::string path =
                    (b.parent_path() / (b.filename().string() + "." + std::to_string(g) + ".mov")).string();
                fileT target(kv::fileUrl(path));
                const std::int64_t lastOfSegment = std::max<std::int64_t>(0, img.frameCount() - 1);
                if (const int st = exportMovie(img, target, 0, lastOfSegment, 0, false, float(speed)))
                    return st;
                written.push_back(path);
                if (img.stepElement(1) != 0)
                    return statusOK;  // no further segment
            }
        }
        const std::string path = base + ".mov";
        fileT target(kv::fileUrl(path));
        const int st = exportMovie(img, target, 0, last, segments, false, float(speed));
        if (st == statusOK)
            written.push_back(path);
        return st;
    }
    return -1; // the window's own export
}

} // namespace

std::vector<windowControllerT*> orderedDocuments()
{
    // Every visible window is a document to scripts.
    return gather(msgCollectVisible);
}

std::vector<windowControllerT*> orderedImages()
{
    return gather(msgCollectImageWindows);
}

std::vector<windowControllerT*> orderedAds()
{
    return gather(msgCollectAdWindows);
}

std::vector<windowControllerT*> orderedPlots(windowControllerT* image)
{
    std::vector<windowControllerT*> list;
    list.reserve(20);
    if (!image || !image->windowt())
        return list;
    // A sequence passes the query on to its attached plots; other images have none.
    if (auto* seq = dynamic_cast<SeqImage*>(image->windowt())) {
        messageT m;
        m.code = msgCollectPlotWindows;
        m.objectRef = &list;
        seq->sendToPlots(m);
    }
    return list;
}

std::vector<windowControllerT*> orderedList(const std::string& key)
{
    if (key == "documents")
        return orderedDocuments();
    if (key == "images")
        return orderedImages();
    if (key == "ads")
        return orderedAds();
    return {};
}

windowControllerT* element(const std::string& key, std::int64_t index, const std::string& name, bool existsCommand,
                           ScriptError& error)
{
    const std::vector<windowControllerT*> list = orderedList(key);
    windowControllerT* found = nullptr;
    if (index >= 0) {
        if (std::size_t(index) < list.size())
            found = list[std::size_t(index)];
    } else {
        for (windowControllerT* c : list)
            if (nameOf(c) == name) {
                found = c;
                break;
            }
    }
    if (!found && !existsCommand)
        error = {kNoSuchObject, key == "images" ? "No such image." : "No such object."};
    return found;
}

std::string nameOf(windowControllerT* c)
{
    if (!c)
        return {};
    kv::host::Window* w = c->window();
    const std::string title = w ? w->title() : std::string();
    if (BioImage* img = imageOf(c)) {
        const std::string n = img->fileName();
        return n.empty() ? title : n;
    }
    if (ElOp* record = recordOf(c)) {
        const std::string n = record->datafile.name();
        if (!n.empty())
            return n;
    }
    // A plot window gives its own name; others, and a plot without one, the title.
    messageT m;
    m.code = msgNameQuery;
    if (deliverMessage(c, &m) == statusOK)
        if (const std::string* s = m.object.asString())
            return *s;
    return title;
}

kv::Value getProperty(windowControllerT* c, const std::string& property, ScriptError& error)
{
    if (property == "name")
        return kv::Value(nameOf(c));
    if (BioImage* img = imageOf(c)) {
        if (property == "magnification")
            return kv::Value(std::int64_t(img->zoomPercent));
        if (property == "frame")
            return kv::Value(std::int64_t(img->currentFrame + 1));
        if (property == "zFrame")
            return kv::Value(std::min<std::int64_t>(img->currentZ, std::max(1, img->planeCount) - 1) + 1);
    }
    if (ElOp* record = recordOf(c); record && property == "dataID")
        return kv::Value(std::int64_t(record->dataIDNumber()));
    error = {kCannotGetProperty, "Can't get " + property + "."};
    return kv::Value();
}

void setProperty(windowControllerT* c, const std::string& property, const kv::Value& value, ScriptError& error)
{
    const bool known = (imageOf(c) && (property == "magnification" || property == "frame" || property == "zFrame")) ||
                       (recordOf(c) && property == "dataID");
    if (!known) {
        error = {kCannotSetProperty, "Can't set " + property + "."};
        return;
    }
    // The properties are whole numbers: a value that is no finite number
    // within an int's range (nan, inf, 1e300) is refused, not converted.
    const std::optional<std::int64_t> whole = integerPart(value);
    if (!whole) {
        error = {kCannotMakeInteger, "Can't set " + property + " to " + valueText(value) + "."};
        return;
    }
    const std::int64_t v = *whole;
    // A whole number the image or record does not hold is refused too, with
    // the range it does hold, rather than clamped or ignored.
    auto outside = [&](std::int64_t first, std::int64_t last, const std::string& what) {
        if (v >= first && v <= last)
            return false;
        error = {kCannotMakeInteger, stringf("Can't set %s to %s: %s run from %@ to %@.", property.c_str(),
                                             valueText(value).c_str(), what.c_str(), first, last)};
        return true;
    };
    if (BioImage* img = imageOf(c)) {
        // The zoom is kept in the image's header as a 16-bit percentage.
        if (property == "magnification" && outside(1, 32767, "the zoom percentages"))
            return;
        if (property == "frame" && outside(1, std::max<std::int64_t>(1, img->frameCount()), "the image's frames"))
            return;
        if (property == "zFrame" && outside(1, std::max(1, img->planeCount), "the image's z slices"))
            return;
        if (property == "magnification") {
            img->setZoomPercent(int(v), false);
            img->setNeedsDisplayInRect(nullptr);
            return;
        }
        if (property == "frame") {
            img->setCurrentFrame(v - 1, true);
            img->setNeedsDisplayInRect(nullptr);
            return;
        }
        if (property == "zFrame") {
            img->setCurrentZ(v - 1, true);
            return;
        }
    }
    if (ElOp* record = recordOf(c); record && property == "dataID") {
        if (setDataIdNumber(*record, long(v)) == statusOK) {
            if (windowT* w = c->windowt())
                w->invalidate(nullptr);
            return;
        }
        // The record stays where it was; the script learns which numbers the file holds.
        const std::optional<std::pair<long, long>> numbers = dataNumbersOfFile(*record);
        error = {kCannotMakeInteger,
                 numbers ? stringf("Can't set dataID to %s: the file holds no record of that number (its records "
                                   "run from %@ to %@).",
                                   valueText(value).c_str(), std::int64_t(numbers->first),
                                   std::int64_t(numbers->second))
                         : stringf("Can't set dataID to %s: the file holds no record of that number.",
                                   valueText(value).c_str())};
        return;
    }
    error = {kCannotSetProperty, "Can't set " + property + "."};
}

std::string defaultOutputPathWithoutExt(windowControllerT* c)
{
    if (BioImage* img = imageOf(c); img && img->datafile.hasLocation())
        return withoutExtension(img->datafile.path());
    if (ElOp* record = recordOf(c); record && record->datafile.hasLocation())
        return withoutExtension(record->datafile.path());
    return kv::userDesktopFolder() + "/kelv output";
}

int exportWindow(windowControllerT* c, const kv::Value& args, std::vector<std::string>* written)
{
    std::vector<std::string> files;
    std::vector<std::string>& out = written ? *written : files;
    windowT* w = c ? c->windowt() : nullptr;
    if (!w)
        return statusOK;
    if (BioImage* img = imageOf(c)) {
        const int st = exportImage(*img, c, args, out);
        if (st != -1)
            return st;
    }
    const std::string type = stringArgument(args, "FileType");
    messageT m;
    std::string pdf;
    if (type == "pdf") {
        const std::string file = stringArgument(args, "File");
        pdf = file.empty() ? defaultOutputPathWithoutExt(c) + ".pdf" : file;
        m.code = msgWritePdf;
        m.object = kv::Value(kv::fileUrl(pdf));
    } else if (type == "igor") {
        m.code = msgExportToIgor;
    } else if (type == "excel") {
        m.code = msgExportToExcel;
    } else {
        // A type no export knows writes nothing: the script is told so, not answered as done.
        return int(errorf("Can't export as \"%@\": the file types are pdf, igor and excel, and tiff and movie for an image.",
                          type));
    }
    const int st = w->message(&m);
    if (st == statusOK && !pdf.empty())
        out.push_back(pdf);
    return st;
}

int closeWindow(windowControllerT* c)
{
    windowT* w = c ? c->windowt() : nullptr;
    if (!w)
        return statusOK;
    // The window a dialog works on stays until the dialog has been answered.
    if (closeWaitsForDialog(*w))
        return closeWaitsMessage(nameOf(c));
    w->requestClose();
    return statusOK;
}

void showNeuronTracing(windowControllerT* c)
{
    if (windowT* w = c ? c->windowt() : nullptr) {
        messageT m;
        m.code = msgShowNeuronTracing;
        w->message(&m);
    }
}

std::string dataIdWithNumber(const std::string& id, long num)
{
    const std::string digits = std::to_string(num);
    if (digits.size() >= id.size())
        return digits;
    return id.substr(0, id.size() - digits.size()) + digits;
}

std::optional<std::pair<long, long>> dataNumbersOfFile(const ElOp& record)
{
    // Read by a reader of headers alone, so that the record itself stays where it is.
    auto numberAt = [&](int mode) -> std::optional<long> {
        ElOp reader;
        reader.readsHeadersOnly = true;
        reader.setFile(record.datafile);
        if (reader.readFromDataFile(mode, 0, false) != 0)
            return std::nullopt;
        return reader.ownDataIdNumber();
    };
    const std::optional<long> first = numberAt(0), last = numberAt(2);
    if (!first || !last)
        return std::nullopt;
    return std::make_pair(std::min(*first, *last), std::max(*first, *last));
}

int setDataIdNumber(ElOp& record, long num)
{
    std::string id = record.dataId();
    if (id.empty())
        id = record.fileDataID();
    // The program's own ids end in the number's four-character code (numbers
    // from 10000 on are letter-coded): the number a script reads back.
    const std::string code = ElOp::dataIdNumberCode(num);
    const bool coded = !record.is_old_version && id.size() >= 8 && !code.empty();
    const std::string wanted = coded ? id.substr(0, id.size() - 4) + code : dataIdWithNumber(id, num);
    // An A/D window goes to the record as choosing its row in its browser does,
    // and shows it; one the file does not hold leaves the window as it was.
    if (auto* ad = dynamic_cast<AdDialog*>(&record)) {
        AdConv probe(ad->boardType);
        probe.setFile(ad->datafile);
        probe.fpos = ad->fpos;
        if (const int st = probe.findDataId(wanted.c_str(), true))
            return st;
        return probe.fpos == ad->fpos ? 0 : ad->showRecordAt(probe.fpos);
    }
    return record.findDataId(wanted.c_str(), true);
}

}  // namespace kv::scripting
