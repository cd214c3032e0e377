#include "platform/byteOrder.h"
#include "formats/BioImageExportDialogView.h"

#include <algorithm>
#include <ctime>

#include <unistd.h>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "foundation/log.h"
#include "platform/status.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "formats/movieExport.h"
#include "formats/packetExport.h"
#include "formats/textBinaryExport.h"
#include "formats/tiffPages.h"
#include "formats/tiffWriter.h"
#include "image/document/BioImage.h"
#include "image/sequence/SeqImage.h"
#include "platform/panels.h"
#include "platform/url.h"

std::function<std::unique_ptr<BioImageExportDialogViewHost>(BioImageExportDialogView&)>
    BioImageExportDialogView::makeView;
std::function<int(BioImage&)> askSwapChannels;
std::function<void(std::function<void()>)> runOnMainQueue;

namespace {

const char* const kPrefKey = "BioImageExportPref";

bool isEightBit(const BioImage& img) { return img.pixelType_() == 1 || img.pixelType_() == 7; }

} // namespace

kv::Value BioImageExportDialogView::defaultPrefs()
{
    kv::Value d;
    d.set("segOrFrame", kv::Value(true));
    d.set("prefSegN", kv::Value(std::int64_t(100)));
    d.set("withModification", kv::Value(true));
    d.set("packIntoStack", kv::Value(false));
    d.set("activeROI", kv::Value(false));
    d.set("imageOptionAvail", kv::Value(true));
    d.set("isOriginalDataInCaseForRGB", kv::Value(true));
    d.set("tiffFormat", kv::Value(std::int64_t(4)));
    d.set("ImageJHyperstack", kv::Value(true));
    d.set("movieSpeed", kv::Value(std::int64_t(10)));
    return d;
}

BioImageExportDialogView::BioImageExportDialogView(BioImage* image, int fmt) : img(image), format(fmt)
{
    pref = PrefBase::mergeDefaults(kv::Value(), defaultPrefs());
}

SeqImage* BioImageExportDialogView::seq() const { return dynamic_cast<SeqImage*>(img); }

bool BioImageExportDialogView::isFloatImage() const
{
    // Float values: those a computed display mode gives, or the image's own
    // float pixels (a calculator's result), which gray 16 could only scale.
    return img && (BioImage::isComputedDisplayMode(img->displayMode(), false) || img->pixelType_() == kPixelFloat);
}

bool BioImageExportDialogView::hasActiveRoi() const
{
    SeqImage* s = seq();
    return s && s->roiSet.activeRoi >= 0 && s->roiSet.activeRoi < s->rois().count();
}

std::pair<std::int64_t, std::int64_t> BioImageExportDialogView::plotRange() const
{
    // A sequence answers the frames its shown time-course plot covers, other
    // images all of theirs; kept inside the image's frames.
    if (!img)
        return {0, 1};
    const std::int64_t n = img->frameCount();
    const auto [first, end] = img->frameRange();
    const std::int64_t a = std::clamp<std::int64_t>(first, 0, std::max<std::int64_t>(n - 1, 0));
    return {a, std::clamp<std::int64_t>(end, a + 1, std::max<std::int64_t>(n, a + 1))};
}

void BioImageExportDialogView::awakeFromNib()
{
    if (!hasActiveRoi())
        set("activeROI", kv::Value(false));
    const std::int64_t segments = img ? std::max<std::int64_t>(img->elementCount(), 0) : 0;
    set("prefSegN", kv::Value(std::max<std::int64_t>({1, std::int64_t(integer("prefSegN")), segments})));
    packToStackHidden = !(isTiff() || isText() || isBin());
    imageJHyperstackHidden = !isTiff();
    if (!isTiff()) {
        tiffFormatHidden = true;
        return;
    }
    tiffFormatHidden = false;
    if (!isFloatImage()) {
        tiffCell6Enabled = false;
        if (integer("tiffFormat") == 6)
            set("tiffFormat", kv::Value(std::int64_t(3)));
    }
    if (img && isEightBit(*img)) {
        tiffCell3Enabled = false;
        if (integer("tiffFormat") == 3)
            set("tiffFormat", kv::Value(std::int64_t(4)));
    }
}

void BioImageExportDialogView::action(long tag)
{
    if (view)
        view->takeValues();
    if (tag == tagAllFrames) {
        frFrom = 1;
        frTo = img ? img->frameCount() : 1;
    } else if (tag == tagPlotRange) {
        const auto r = plotRange();
        frFrom = r.first + 1;
        frTo = r.second;
    } else if (tag != tagPictOption) {
        adjustButtons();
    }
    if (view)
        view->refresh();
}

void BioImageExportDialogView::adjustButtons()
{
    const bool tiffRendered = isTiff() && !flag("ImageJHyperstack") && integer("tiffFormat") == 4;
    set("imageOptionAvail", kv::Value(seq() != nullptr && (isMovie() || tiffRendered)));
    roiButtonsEnabled = hasActiveRoi();
    rgbFromDataEnabled = integer("tiffFormat") == 4;
    rgbFromDataHidden = !img || img->wavelengthCount < 3;
    if (!imageJHyperstackHidden) {
        if (flag("ImageJHyperstack")) {
            set("tiffFormat", kv::Value(std::int64_t(0)));
        } else if (integer("tiffFormat") == 0) {
            const int f = isFloatImage() ? 6 : (img && isEightBit(*img) ? 1 : 3);
            set("tiffFormat", kv::Value(std::int64_t(f)));
        }
    }
}

// ---------------------------------------------------------------- the driver

namespace {

// The log's one form of the time of day: hours, minutes and seconds between colons.
std::string timeOfDay()
{
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    return stringf("%02d%s%02d%s%02d%@", tm.tm_hour, ":", tm.tm_min, ":", tm.tm_sec, std::string());
}

std::string withoutExtension(const std::string& path)
{
    const std::string name = kv::lastPathComponent(path);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return path;
    return path.substr(0, path.size() - (name.size() - dot));
}

std::string extensionOf(const std::string& path)
{
    const std::string name = kv::lastPathComponent(path);
    const std::size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot + 1);
}

// Writes one file (a TIFF export also its channel files beside it) and adds
// the paths it wrote to written.
int writeOneFile(BioImage& img, int format, const std::string& path, std::int64_t first, std::int64_t last,
                 int segmentCount, const kv::Value& pref, int* dataType, std::vector<std::string>& written)
{
    fileT target(kv::fileUrl(path));
    const bool modification = pref.get("withModification").boolValue();
    if (format == BioImageExportDialogView::formatTiff) {
        // A channel file that could not be written fails the export with its reason.
        int status = 0;
        const std::string folder = kv::deletingLastPathComponent(path);
        for (const std::string& name :
             exportTiff(img, target, pref.get("tiffFormat").intValue(), first, last, segmentCount,
                        kv::fourCharCode("keLv"), pref.get("isOriginalDataInCaseForRGB").boolValue(), modification,
                        &status))
            written.push_back(kv::appendingPathComponent(folder, name));
        return status;
    }
    const int st = exportTextOrBinary(img, target, format == BioImageExportDialogView::formatText, first, last,
                                      dataType, modification);
    if (st == 0)
        written.push_back(path);
    return st;
}

// How the driver lays the frames out in files.
enum class Layout { hyperstack, oneFile, fileAFrame };

Layout layoutOf(const BioImage& img, int format, const ExportChoices& c)
{
    const bool frameMode = c.segmentCount == 0;
    if (format == BioImageExportDialogView::formatTiff && c.pref.get("ImageJHyperstack").boolValue())
        return Layout::hyperstack;
    if (c.pref.get("packIntoStack").boolValue() || (frameMode && c.first == c.last) ||
        (!frameMode && c.segmentCount == 1 && img.currentFrame == img.frameCount() - 1))
        return Layout::oneFile;
    return Layout::fileAFrame;
}

// The file of one frame: "<name>[.<segment>].<frame>.<extension>" (segment
// and frame 0-based here, 1-based in the name; no segment in frame mode).
std::string frameFilePath(const std::string& path, bool frameMode, int segment, std::int64_t frame)
{
    const std::string segmentPart = frameMode ? std::string() : stringf(".%d", segment + 1);
    return stringf("%@%@.%ld.%@", withoutExtension(path), segmentPart, long(frame + 1), extensionOf(path));
}

// The segments a file a frame covers in segment mode: the count asked for,
// no more than the image holds from its current one (when it knows).
int segmentsToWrite(BioImage& img, const ExportChoices& c)
{
    int n = std::max(1, c.segmentCount);
    const std::int64_t count = img.elementCount(), at = img.currentElementIndex();
    if (count > 0 && at >= 0 && at < count)
        n = int(std::min<std::int64_t>(n, count - at));
    return n;
}

// Every file the export writes, in the order it writes them.
std::vector<std::string> filesOfExport(BioImage& img, int format, const ExportChoices& c)
{
    std::vector<std::string> paths;
    auto add = [&](const std::string& path) {
        paths.push_back(path);
        if (format == BioImageExportDialogView::formatTiff)
            for (const std::string& p : tiffChannelFilePaths(img, path, c.pref.get("tiffFormat").intValue()))
                paths.push_back(p);
    };
    switch (layoutOf(img, format, c)) {
    case Layout::hyperstack: paths.push_back(c.path); break;
    case Layout::oneFile: add(c.path); break;
    case Layout::fileAFrame:
        if (c.segmentCount == 0) {
            for (std::int64_t f = std::max<std::int64_t>(c.first, 0); f <= std::min(c.last, img.frameCount() - 1); ++f)
                add(frameFilePath(c.path, true, 0, f));
        } else {
            for (int s = 0, n = segmentsToWrite(img, c); s < n; ++s)
                add(frameFilePath(c.path, false, s, 0));
        }
        break;
    }
    return paths;
}

// Before anything is written: a file an open window shows is not written over
// (the export ends, saying which), and files that exist beside the one the
// panel asked about are replaced only when the user says so, asked once.
int checkFilesOfExport(const std::vector<std::string>& paths, const std::string& chosen)
{
    if (const int st = refuseFilesShownInWindows(paths))
        return st;
    std::vector<std::string> existing;
    for (const std::string& path : paths)
        if (path != chosen && ::access(path.c_str(), F_OK) == 0)
            existing.push_back(path);
    return int(askReplaceFiles(existing));
}

// The log's names of the written files: "a file 'x'" or "files 'x', 'y'".
std::string writtenFilesText(const std::vector<std::string>& written)
{
    if (written.size() == 1)
        return stringf("a file '%@'", kv::lastPathComponent(written[0]));
    std::string text = "files ";
    for (std::size_t i = 0; i < written.size(); ++i)
        text += (i ? ", '" : "'") + kv::lastPathComponent(written[i]) + "'";
    return text;
}

const char* dataTypeName(int type)
{
    switch (type) {
    case 1:
    case 7: return "8 bit integer";
    case 8: return "32 bit integer";
    case 6: return "32 bit float";
    default: return "16 bit integer";
    }
}

} // namespace

int exportImage(BioImage& img, int format, const ExportChoices& c)
{
    const kv::Value& pref = c.pref;
    fileT target(kv::fileUrl(c.path));
    if (format == BioImageExportDialogView::formatDataFile) {
        // Only a data file is appended to: another file of that name is not asked about.
        if (!ElOp::holdsRecords(ElOpFile(c.path)))
            return ElOp::notADataFile(ElOpFile(c.path));
        if (target.fileSize() >= 0 &&
            alertf(nullptr, true, "Appending the data to the existing file \"%@\".", target.name()) == 257)
            return 257;
        if (img.wavelengthCount >= 4 && askSwapChannels && askSwapChannels(img) == 2)
            exportSwapChannels = true;
        const int st = int(appendDataPacket(img, target, c.first, c.last));
        exportSwapChannels = false;
        return st;
    }
    if (format == BioImageExportDialogView::formatMovie || format == BioImageExportDialogView::formatMovie3D) {
        const float speed = float(pref.get("movieSpeed").doubleValue());
        auto job = [&img, path = c.path, first = c.first, last = c.last, n = c.segmentCount, format, speed] {
            fileT movie(kv::fileUrl(path));
            return exportMovie(img, movie, first, last, n, format == BioImageExportDialogView::formatMovie3D, speed);
        };
        if (!runOnMainQueue)
            return job();
        // Recorded later on the main queue: a movie that cannot be written says so there.
        runOnMainQueue([job] {
            if (const int st = job())
                alertForError(st);
        });
        return 0;
    }
    if (format != BioImageExportDialogView::formatTiff && format != BioImageExportDialogView::formatText &&
        format != BioImageExportDialogView::formatBinary)
        return 270;

    const Layout layout = layoutOf(img, format, c);
    const std::vector<std::string> planned = filesOfExport(img, format, c);
    if (const int st = checkFilesOfExport(planned, c.path))
        return st;

    // The log line follows every path and names every file written; a write
    // that failed is logged as such, with the file that failed.
    const std::string startedAt = timeOfDay();
    std::string log;
    log += format == BioImageExportDialogView::formatTiff ? "TIFF"
           : format == BioImageExportDialogView::formatText ? "text"
                                                            : "plain binary";
    log += " format; ";
    int status = 0;
    std::vector<std::string> written;
    int dataType = img.pixelType_();
    const bool frameMode = c.segmentCount == 0;
    if (layout == Layout::hyperstack) {
        status = writeTiffStack(img, target, c.first, c.last, c.segmentCount, pref.get("withModification").boolValue());
        if (status == 0)
            written.push_back(c.path);
    } else if (layout == Layout::oneFile) {
        status = writeOneFile(img, format, c.path, c.first, c.last, c.segmentCount, pref, &dataType, written);
        const rectT<int> r = img.subRect(0);
        log += stringf("dimension: %d x %d", std::abs(r.s.x), std::abs(r.s.y));
        if (c.last > c.first)
            log += stringf(" x %d; frame(%d-%d); ", int(c.last - c.first + 1), int(c.first + 1), int(c.last + 1));
        else if (img.frameCount() >= 2)
            log += stringf("; frame(%d); ", int(c.first + 1));
    } else {
        // One file per frame; the window shows its frame again, drawn, when
        // they are written.
        tiffpages::ShownPlace shown(img);
        const std::int64_t keptFrame = img.currentFrame;
        const int segments = frameMode ? 1 : std::max(1, c.segmentCount);
        int moved = 0;
        for (int s = 0; s < segments && status != kStatusCancelled; ++s) {
            if (s > 0) {
                if (img.stepElement(1) != 0)
                    break;
                ++moved;
            }
            const std::int64_t from = frameMode ? std::max<std::int64_t>(c.first, 0) : 0;
            const std::int64_t to = frameMode ? std::min(c.last, img.frameCount() - 1) : 0;
            for (std::int64_t f = from; f <= to && status != kStatusCancelled; ++f) {
                img.setCurrentFrame(f, false);
                const std::string name = frameFilePath(c.path, frameMode, s, f);
                // A file that fails does not stop the others; the export answers the first failure.
                const int st = writeOneFile(img, format, name, f, f, 0, pref, &dataType, written);
                if (status == 0 || st == kStatusCancelled)
                    status = st;
            }
            img.setCurrentFrame(keptFrame, false);
        }
        if (moved > 0)
            img.reloadFromFile(1, -moved, 1, 0);
        img.needsRender = 1;
    }
    if (format == BioImageExportDialogView::formatBinary)
        log += stringf("%s;", dataTypeName(BioImage::isComputedDisplayMode(img.displayMode(), true) ? 6 : dataType));
    std::string head = stringf("\n%@ ", startedAt);
    if (!written.empty())
        head += "output " + writtenFilesText(written) + (status == 0 ? " as " : "; ");
    if (status != 0) {
        // The first file not written is the one that failed.
        auto notWritten = std::find_if(planned.begin(), planned.end(), [&](const std::string& p) {
            return std::find(written.begin(), written.end(), p) == written.end();
        });
        head += stringf("could not output a file '%@' as ",
                        notWritten != planned.end() ? kv::lastPathComponent(*notWritten) : target.name());
    }
    log.insert(0, head);
    kv::log::appendText(log);
    return status;
}

int refuseFilesShownInWindows(const std::vector<std::string>& paths)
{
    const std::vector<std::string> shown = filesShownInWindows(paths);
    if (shown.empty())
        return 0;
    std::string names;
    for (std::size_t i = 0; i < shown.size(); ++i)
        names += (i ? ", \"" : "\"") + kv::lastPathComponent(shown[i]) + "\"";
    return int(errorf(shown.size() == 1 ? "The export would replace the file %@, which is open in a window. "
                                          "Close its window or choose another name."
                                        : "The export would replace the files %@, which are open in windows. "
                                          "Close their windows or choose another name.",
                      names));
}

int exportImageDialog(BioImage& img, int format, const char* extension)
{
    BioImageExportDialogView accessory(&img, format);
    Pref stored{kv::Value(kPrefKey)};
    accessory.pref = stored.mutableDictionary(BioImageExportDialogView::defaultPrefs());
    if (accessory.pref.isNull())
        accessory.pref = PrefBase::mergeDefaults(kv::Value(), BioImageExportDialogView::defaultPrefs());
    const auto range = accessory.plotRange();
    // The fields take every frame, so that "All frames" can give them all when the plot shows fewer.
    accessory.frameFieldMax = std::max<std::int64_t>({range.second, img.frameCount(), 1});
    accessory.frFrom = range.first + 1;
    accessory.frTo = range.second;
    accessory.movieSpeed = accessory.pref.get("movieSpeed").doubleValue();
    accessory.awakeFromNib();
    if (accessory.isMovie() || accessory.isFloatImage()) {
        accessory.set("withModification", kv::Value(true));
        accessory.modificationEnabled = false;
    }
    accessory.movieBoxHidden = !accessory.isMovie();
    accessory.adjustButtons();
    if (BioImageExportDialogView::makeView)
        accessory.view = BioImageExportDialogView::makeView(accessory);

    kv::PanelOptions o;
    o.isOpenPanel = false;
    o.title = "Export Image data";
    o.message = "File name?";
    if (extension)
        setAllowedFileExtensions(o, kv::Value(std::string(extension)));
    // The proposed name carries the extension the panel allows (a name with
    // another one would get the allowed one added), in the image's own folder.
    const std::string ext = extension                                            ? std::string(extension)
                            : format == BioImageExportDialogView::formatTiff     ? std::string("tiff")
                            : format == BioImageExportDialogView::formatDataFile ? std::string(img.fileExtension())
                                                                                 : std::string();
    if (const std::string folder = img.exportFolder(); !folder.empty())
        o.directory = folder;
    o.defaultName = BioImage::freeExportName(o.directory.value_or(std::string()), img.exportBaseName(),
                                             ext.empty() ? ext : "." + ext);
    if (accessory.view)
        setPanelAccessoryView(o, accessory.view->view(), false);
    auto chosen = kv::PanelHost::current().runPanel(o);
    if (accessory.view)
        accessory.view->takeValues();
    if (!chosen || chosen->empty())
        return 257;
    accessory.set("movieSpeed", kv::Value(accessory.movieSpeed));
    stored.setValue(accessory.pref);

    ExportChoices c;
    c.path = chosen->front();
    c.first = accessory.frFrom - 1;
    c.last = accessory.frTo - 1;
    c.segmentCount = accessory.flag("segOrFrame") ? 0 : accessory.integer("prefSegN");
    c.pref = accessory.pref;
    return exportImage(img, format, c);
}
