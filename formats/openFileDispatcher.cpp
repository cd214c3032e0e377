// The open-file dispatcher: the table of file kinds and the redirection of
// parameter files to the data file they name.
#include "formats/openFileDispatcher.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <sys/stat.h>

#include "element/ElOp.h"
#include "formats/BioImageTiff.h"
#include "formats/fallbackOpen.h"
#include "formats/openTiffFile.h"
#include "foundation/MyTextEditWindowDeleteOnMouseInGoAway.h"
#include "foundation/PreferenceFile.h"
#include "foundation/fileReference.h"
#include "foundation/log.h"
#include "image/document/BioImageOpenGLCompanion.h"
#include "image/document/ownFileElements.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/sequence/SweepImageFactory.h"
#include "platform/appleDouble.h"
#include "platform/byteOrder.h"
#include "platform/fileIO.h"
#include "platform/url.h"

namespace {

constexpr std::uint32_t code(const char (&c)[5])
{
    return kv::fourCharCode(c);
}

// Parameter files are small: a few blocks of settings and the way to the data.
constexpr std::int64_t kMaxParamFileBytes = 64ll << 20;
// A line-compressed image holds at most this many values (a 2 GB float image).
constexpr std::int64_t kMaxLineCompressedValues = 1ll << 29;

std::map<DispatchRow, DispatchReader>& readers()
{
    static std::map<DispatchRow, DispatchReader> r;
    return r;
}

ViewerRestorer& viewerRestorer()
{
    static ViewerRestorer r;
    return r;
}

std::string lower(std::string s)
{
    for (char& c : s)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string extensionOf(const std::string& name)
{
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? std::string() : lower(name.substr(dot + 1));
}

std::string leafOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The file's type and creator codes from its sidecar or attribute; 0 when absent.
kvStatus codesOf(const std::string& path, std::uint32_t& type, std::uint32_t& creator)
{
    type = creator = 0;
    kv::forks::FinderInfo info;
    const int e = kv::forks::readFinderInfo(path, info);
    if (e != 0)
        return e == EILSEQ ? kMacIOErr : macErrorFromErrno(e);
    type = info.type();
    creator = info.creator();
    return 0;
}

// The path of an existing regular file, with every symbolic link followed
// (a cycle of links names none); empty when there is no such file.
std::string regularFileAt(const std::string& path)
{
    char resolved[PATH_MAX];
    if (path.empty() || !::realpath(path.c_str(), resolved))
        return std::string();
    struct stat st {};
    if (::stat(resolved, &st) != 0 || !S_ISREG(st.st_mode))
        return std::string();
    return resolved;
}

// Whether the file is a ".hdr" whose first word gives the 348 bytes of a
// NIfTI-1 or Analyze header (in either byte order; extensions may follow),
// with its ".img" beside it.
bool isVolumePairHeader(const std::string& path)
{
    if (extensionOf(leafOf(path)) != "hdr")
        return false;
    struct stat img {};
    const std::string data = path.substr(0, path.size() - 4) + ".img";
    if (::stat(data.c_str(), &img) != 0 || !S_ISREG(img.st_mode))
        return false;
    std::ifstream in(path, std::ios::binary);
    std::uint8_t head[4] = {};
    in.read(reinterpret_cast<char*>(head), 4);
    in.seekg(0, std::ios::end);
    return in && in.tellg() >= 348 && (kv::loadLE32(head) == 348 || kv::loadBE32(head) == 348);
}

// Keeps or lets go of an image a row opened: in the result slot, in its own
// window, or deleted when neither holds it.
void settle(std::unique_ptr<BioImage> image, DispatchRequest& q)
{
    if (!image)
        return;
    if (q.resultSlot) {
        *q.resultSlot = std::move(image);
        return;
    }
    if (image->hasController()) {
        image.release();  // the window owns it from now on
        return;
    }
}

kvStatus openOwnImage(DispatchRequest& q, bool& returns)
{
    ElOpInfo at;
    at.file = ElOpFile(q.path);
    at.value = q.location.position;
    // The user's own image files open as sweep images (when that class is
    // installed), which read a plain element like any sequence; a caller that
    // wants the plain sequence (a reference image, for one) gets it.
    std::unique_ptr<SeqImageOffline> image;
    if ((q.asDocument || q.viaImageParamFile3D) && sweepImageFactory())
        image = sweepImageFactory()();
    if (!image)
        image = std::make_unique<SeqImageOffline>();
    if (q.paramFile)
        image->paramFileOverride = *q.paramFile;
    const int st = image->openDataFile(at, true, !q.noWindow);
    image->paramFileOverride = ElOpFile();
    // A record that cannot be read says why (the dispatcher names the file).
    if (st == kStatusFileIO)
        return storePendingText(ElOp::recordDamage(at.file, at.value));
    if (st != 0)
        return st;
    // A "3D param" file names the image together with the settings of its
    // 3-D view: the view opens at once with them.
    if (q.viaImageParamFile3D) {
        if (auto* view = dynamic_cast<BioImageOpenGLCompanion*>(image->openGL.get()); view && image->hasController())
            (void)view->openView();
    } else {
        restoreSavedViewers(*image, q.viewerStates);
    }
    settle(std::move(image), q);
    returns = true;
    // The records before a cut one are shown, and the user is told of the cut.
    if (const std::int64_t cut = ownFileBytesAfterRecords(at.file); cut >= 0)
        return storePendingText("\"" + leafOf(q.path) + "\": " + ElOp::recordDamage(at.file, cut));
    return 0;
}

kvStatus openTiffRow(DispatchRequest& q, bool& returns)
{
    ImageSlot image;
    bool final = false;
    const kvStatus st = openTiffFile(q.location, q.paramFile, image, q.noWindow, &final);
    if (st == kStatusCancelled || final) {
        returns = true;
        return st;
    }
    if ((st == 0 || st == kStatusMessageStored) && image) {
        restoreSavedViewers(*image, q.viewerStates);
        settle(std::move(image), q);
        returns = true;
        return st;
    }
    return st;
}

kvStatus openLineCompressed(DispatchRequest& q)
{
    LineCompressedText t = readLineCompressedText(q.path);
    if (t.width <= 0 || t.height <= 0)
        return 0;
    auto image = std::make_unique<SeqImageOffline>();
    const std::string name = leafOf(q.path);
    const std::size_t n = std::size_t(t.width * t.height);
    auto loader = [&t, n](BioImage& b) -> int {
        auto* p = static_cast<float*>(b.frameData(0, 0, 0, 0));
        if (!p)
            return int(kStatusError);
        std::fill(p, p + n, 0.0f);
        std::copy(t.pixels.begin(), t.pixels.begin() + std::min(n, t.pixels.size()), p);
        return 0;
    };
    if (int st = image->setupFormat({1, 1}, kPixelFloat, std::int32_t(t.width), std::int32_t(t.height), 1, 1, 1,
                                    loader, &name))
        return st;
    image->scaleBar.pixelSizeUm = t.pixelSizeUm;
    // A row interval beyond what a float or a tick count holds ("1e300") is no
    // interval: the default stays.
    const double given = double(t.rowIntervalSec) * 1000;
    if (std::isfinite(given) && std::fabs(given) <= std::numeric_limits<float>::max()) {
        const double ticks = double(float(given)) / image->timeUnitMs();
        if (std::isfinite(ticks) && std::fabs(ticks) < 9.0e18)
            image->setFrameIntervalTicks(std::int64_t(ticks));
    }
    image->dataIdString(name.c_str(), false);
    image->setFilePath(q.path);
    if (!q.noWindow)
        image->openAndDisplay(true);
    settle(std::move(image), q);
    return 0;
}

kvStatus openTextRow(DispatchRequest& q, bool& returns)
{
    std::ifstream in(q.path);
    if (!in)
        return macErrorFromErrno(errno);
    std::string first;
    std::getline(in, first);
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    in.close();
    if (first == "line compress image format")
        return openLineCompressed(q);
    // Plain text opens in a text window only: without one asked for, nothing is
    // opened, and no other reader is tried on it.
    if (q.noWindow) {
        returns = true;
        return kStatusNotSupported;
    }
    auto* w = new MyTextEditWindowDeleteOnMouseInGoAway;
    if (kvStatus st = w->readFile(q.path); st != 0) {
        delete w;
        return st;
    }
    if (kvStatus st = w->openWindow(windowRect(50, 50, 280, 380), leafOf(q.path), true); st != 0) {
        delete w;
        return st;
    }
    return 0;
}

kvStatus loadPreferenceRow(DispatchRequest& q)
{
    // Opened after the start, a preference file gives its records' settings;
    // the run's own log and preferences stay (only the file read at start
    // brings back its log).
    return loadPreferenceFile(q.path, false);
}

// Why the reader of a row refused a file: the message it stored, else the
// sentence of its status.
std::string refusalReason(kvStatus status)
{
    if (status == kStatusMessageStored && !lastErrorMessage().empty())
        return lastErrorMessage();
    if (status == kStatusError || status == kStatusMessageStored)
        return "File can not be opened.";
    errorCodeToMessage(status);
    const std::string sentence = lastErrorMessage();
    return sentence.empty() ? std::string("File can not be opened.") : sentence;
}

// The program's fallback after a failing row. When it cannot open a file that
// a reader of the program took as its kind and refused, the user is told that
// reader's reason with the file's name: the fallback's own text (a converter
// or Java runtime that is missing) is for the kinds no reader takes. When the
// system image reader opens such a file, the log says so with the reason: the
// picture it decodes (its first image, in the samples it chooses) need not
// hold the file's own values.
kvStatus fallbackAfterRow(DispatchRequest& q, kvStatus rowStatus)
{
    const bool recognised =
        dispatchRowFor(q.type, q.creator, leafOf(q.path), q.resultSlot != nullptr) != DispatchRow::unknown;
    const std::string reason = recognised ? refusalReason(rowStatus) : std::string();
    // The reason with the file's name before it, unless it begins with that name.
    const std::string name = "\"" + leafOf(q.path) + "\"";
    const std::string named = reason.rfind(name + " ", 0) == 0 ? reason : name + ": " + reason;
    std::string systemPicture;
    const kvStatus st = fallbackOpen(q.location, q.paramFile, q.noWindow, &systemPicture);
    if (st == 0 && recognised && !systemPicture.empty()) {
        const bool ended = !reason.empty() && (reason.back() == '.' || reason.back() == '!');
        kv::log::printText(true, named + (ended ? "" : ".") +
                                     " The system image reader opened it instead, as " + systemPicture +
                                     " of its first image only; its values need not be the file's own.\n");
    }
    if (st == 0 || !recognised)
        return st;
    return storePendingText(named);
}

// Runs the fallback after a failing row, or answers the row's status.
kvStatus tail(DispatchRequest& q, kvStatus status)
{
    if (status == 0)
        return 0;
    DispatcherHost& h = dispatcherHost();
    if (!h.fallbackOpen)
        return status;
    return h.fallbackOpen(q, status);
}

} // namespace

void setDispatcherReader(DispatchRow row, DispatchReader reader)
{
    if (reader)
        readers()[row] = std::move(reader);
    else
        readers().erase(row);
}

DispatcherHost& dispatcherHost()
{
    static DispatcherHost h = [] {
        DispatcherHost d;
        d.fallbackOpen = fallbackAfterRow;
        return d;
    }();
    return h;
}

void setViewerRestorer(ViewerRestorer restorer)
{
    viewerRestorer() = std::move(restorer);
}

void restoreSavedViewers(BioImage& image, const kv::Value* viewerStates)
{
    if (viewerStates && viewerRestorer())
        viewerRestorer()(image, *viewerStates);
}

std::vector<PacketLocation> eachDocumentOnce(std::vector<PacketLocation> locations)
{
    std::set<std::pair<std::string, std::int64_t>> seen;
    std::vector<PacketLocation> once;
    for (PacketLocation& l : locations) {
        std::string document = std::filesystem::absolute(l.path()).lexically_normal().string();
        // The MetaImage reader reads the header of a data file opened by itself.
        const std::string leaf = leafOf(document);
        if (extensionOf(leaf) == "raw")
            if (std::string header = kv::sideFilePath(document, leaf.substr(0, leaf.size() - 3) + "mhd");
                !header.empty())
                document = header;
        if (seen.insert({document, l.position}).second)
            once.push_back(l);
    }
    return once;
}

DispatchRow dispatchRowFor(std::uint32_t type, std::uint32_t creator, const std::string& fileName, bool withSlot)
{
    const std::string ext = extensionOf(fileName);
    auto is = [&ext](std::initializer_list<const char*> names) {
        for (const char* n : names)
            if (ext == n)
                return true;
        return false;
    };
    if (!withSlot && (type == code("kvPf") || is({"kvpref"})))
        return DispatchRow::preferenceFile;
    if (!withSlot && (type == code("kvLY") || is({"layout", "labnote"})))
        return DispatchRow::layout;
    if (is({"eeg", "edf", "bdf", "m00"}))
        return DispatchRow::eeg;
    if (is({"events"}))
        return DispatchRow::eventEnsemble;
    if (!withSlot && (type == code("kvAd") || is({"dta"}) || (creator == code("Puls") && is({"dat"}))))
        return DispatchRow::adDataFile;
    if (!withSlot && is({"cimg"}))
        return DispatchRow::configuredImage;
    if (is({"elc"}))
        return DispatchRow::tarnAd;
    if (is({"pic"}))
        return DispatchRow::pic;
    if (type == code("kvBI") || is({"dtf", "dts"}))
        return DispatchRow::ownImage;
    if (is({"nii"}) || endsWith(lower(fileName), ".nii.gz"))
        return DispatchRow::nifti;
    if (is({"nrrd", "nhdr"}))
        return DispatchRow::nrrd;
    if (type == code("IPLI"))
        return DispatchRow::iplab;
    if (is({"tim"}))
        return DispatchRow::laserScience;
    if (is({"pcx"}))
        return DispatchRow::pcx;
    if (type == code("TIFF") || is({"tif", "tiff", "stk", "gel", "lsm"}))
        return DispatchRow::tiff;
    if (is({"img"}))
        return DispatchRow::argus;
    if (is({"mhd", "mha", "raw"}))
        return DispatchRow::metaImage;
    if (is({"xml"}))
        return DispatchRow::prairieView;
    if (is({"oib", "oif"}))
        return DispatchRow::olympusFv1000;
    if (is({"oir"}))
        return DispatchRow::olympusFv3000;
    if (is({"czi"}))
        return DispatchRow::czi;
    if (is({"kvcor"}))
        return DispatchRow::extractedCorrelation;
    if (is({"spike"}))
        return DispatchRow::spikeTiming;
    if (is({"counter"}))
        return DispatchRow::eventCounter;
    if (is({"pptx", "xlsx", "docx"}))
        return DispatchRow::office;
    if (type == code("TEXT") || is({"txt"}))
        return DispatchRow::text;
    if (is({"mp4", "mov"}))
        return DispatchRow::movie;
    if (is({"pdf"}))
        return DispatchRow::pdf;
    if (is({"ibw", "pxp"}))
        return DispatchRow::igorWave;
    if (is({"swc", "hoc"}))
        return DispatchRow::neuronModel;
    return DispatchRow::unknown;
}

namespace {

// The regular file a stored file reference leads to; empty for none.
std::string referencedFile(const std::uint8_t* bytes, std::size_t size, const std::string& paramPath)
{
    const std::optional<StoredFileReference> reference = parseFileReference(bytes, size);
    const std::optional<FoundFile> found = reference ? findReferencedFile(*reference, paramPath) : std::nullopt;
    return found ? regularFileAt(found->path) : std::string();
}

}  // namespace

ParamFileTarget readParamFileTarget(const std::string& paramPath)
{
    ParamFileTarget t;
    ElOpFile f(paramPath);
    const std::int64_t size = f.fileSize();
    if (size < 0 || size > kMaxParamFileBytes) {
        t.status = size < 0 ? kMacFileNotFoundErr : kStatusError;
        return t;
    }
    auto bytes = std::make_shared<std::vector<std::uint8_t>>();
    if (int st = f.readAll(*bytes)) {
        t.status = st;
        return t;
    }
    ElOp::ParamList blocks;
    ElOp::parseExternalParamBlocks(blocks, bytes, nullptr, false);
    bool found = false, positionTaken = false;
    kvStatus remembered = 0;
    for (const auto& b : blocks) {
        const std::uint8_t* p = b.payload();
        switch (b.tag) {
        case 16: {
            // The data file's URL as this program writes it, or the Mac's
            // bookmark of it: found at its path, else by its name beside the
            // parameter file or below its folder.
            const std::string target = referencedFile(p, b.length, paramPath);
            if (target.empty())
                break;
            t.path = target;
            codesOf(target, t.type, t.creator);
            found = true;
            remembered = 0;
            break;
        }
        case 5:
            // The Mac's alias record of the data file, while no file was found;
            // one that leads nowhere is the outcome.
            if (!found) {
                const std::string target = referencedFile(p, b.length, paramPath);
                if (target.empty()) {
                    remembered = kMacFileNotFoundErr;
                } else {
                    t.path = target;
                    codesOf(target, t.type, t.creator);
                }
                found = true;
            }
            break;
        case 6:
            if (!positionTaken && b.length >= 4) {
                t.position = b.littleEndian ? std::int32_t(kv::loadLE32(p)) : std::int32_t(kv::loadBE32(p));
                positionTaken = true;
            }
            break;
        case 15:
            if (b.length >= 8) {
                t.position = b.littleEndian ? std::int64_t(kv::loadLE64(p)) : std::int64_t(kv::loadBE64(p));
                positionTaken = true;
            }
            break;
        default:
            break;
        }
    }
    if (remembered != 0)
        t.status = remembered;
    else if (!found || t.path.empty())
        t.status = kStatusError;
    if (t.position < 0)
        t.position = 0;
    return t;
}

LineCompressedText readLineCompressedText(const std::string& path)
{
    LineCompressedText t;
    std::ifstream in(path);
    std::string first;
    if (!in || !std::getline(in, first))
        return t;
    if (!first.empty() && first.back() == '\r')
        first.pop_back();
    if (first != "line compress image format")
        return t;
    t.valid = true;
    if (!(in >> t.pixelSizeUm >> t.width >> t.rowIntervalSec >> t.height))
        return t;
    if (t.width <= 0 || t.height <= 0 || t.width > INT32_MAX || t.height > INT32_MAX ||
        t.width > kMaxLineCompressedValues / t.height) {
        // Nothing to show, or more values than a file of text could hold.
        if (t.width > 0 && t.height > 0)
            t.width = t.height = 0;
        return t;
    }
    // Every value takes at least two bytes of text: a longer count is a lie of the file.
    ElOpFile f(path);
    const std::int64_t n = t.width * t.height;
    if (n > f.fileSize() / 2 + 1) {
        t.width = t.height = 0;
        return t;
    }
    t.pixels.reserve(std::size_t(n));
    float v = 0;
    while (std::int64_t(t.pixels.size()) < n && in >> v)
        t.pixels.push_back(v);
    return t;
}

kvStatus openFileDispatcher(PacketLocation& location, std::unique_ptr<BioImage>* resultSlot, bool asDocument,
                            const kv::Value* viewerStates, bool noWindow)
{
    if (resultSlot)
        resultSlot->reset();
    std::string path = location.path();
    // A folder given with a trailing slash (as a shell completes a package's name)
    // is known by its own name.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    // The "parameters" file of a layout or lab note package stands for the package.
    if (const std::string package = kv::documentPackageOf(path); !package.empty())
        path = package;
    if (path.empty())
        return kStatusError;
    struct stat st {};
    // A file that is not there (a name mistyped on the command line) is named.
    if (::stat(path.c_str(), &st) != 0)
        return kv::notAFileRefused(path);
    // A named pipe, socket or device is no document: opening it to read could
    // wait for a writer for ever. Folders go on (packages, vendor folders).
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
        return kv::notAFileRefused(path);
    std::uint32_t type = 0, creator = 0;
    if (kvStatus e = codesOf(path, type, creator); e != 0) {
        // A preference file whose sidecar is damaged is known by its name: its
        // reader says what it could read of it.
        if (!(e == kMacIOErr && extensionOf(leafOf(path)) == "kvpref"))
            return e;
        type = creator = 0;
    }

    // A parameter file leads to the element of the data file that it names.
    ElOpFile paramFile;
    bool via3D = false;
    if (extensionOf(leafOf(path)) == "kvprm" || type == code("kvIp") || type == code("kv3p")) {
        via3D = type == code("kv3p");
        ParamFileTarget t = readParamFileTarget(path);
        if (t.status != 0)
            return t.status;
        paramFile = ElOpFile(path);
        location.file.setURL(kv::fileUrl(t.path));
        location.position = t.position;
        path = t.path;
        type = t.type;
        creator = t.creator;
    }

    DispatchRequest q{location};
    q.path = path;
    q.paramFile = paramFile.hasLocation() ? &paramFile : nullptr;
    q.resultSlot = resultSlot;
    q.asDocument = asDocument;
    q.noWindow = noWindow;
    q.type = type;
    q.creator = creator;
    q.viaImageParamFile3D = via3D;
    q.viewerStates = viewerStates;
    DispatcherHost& host = dispatcherHost();
    q.optionKey = host.optionKeyHeld && host.optionKeyHeld();
    q.controlKey = host.controlKeyHeld && host.controlKeyHeld();

    const DispatchRow row = dispatchRowFor(type, creator, leafOf(path), resultSlot != nullptr);
    if (auto it = readers().find(row); it != readers().end()) {
        const kvStatus s = it->second(q);
        return q.finalStatus ? s : tail(q, s);
    }

    switch (row) {
    case DispatchRow::preferenceFile: {
        // A preference file that holds nothing is said so, and is no picture
        // or document for another reader.
        const kvStatus s = loadPreferenceRow(q);
        return s == kStatusMessageStored ? s : tail(q, s);
    }
    case DispatchRow::ownImage: {
        bool returns = false;
        const kvStatus s = openOwnImage(q, returns);
        return returns ? s : tail(q, s);
    }
    case DispatchRow::tiff: {
        bool returns = false;
        const kvStatus s = openTiffRow(q, returns);
        return returns ? s : tail(q, s);
    }
    case DispatchRow::text: {
        bool returns = false;
        const kvStatus s = openTextRow(q, returns);
        return returns ? s : tail(q, s);
    }
    case DispatchRow::neuronModel:
        // No converter could make an image of a neuron model: the user is told
        // where such files go instead.
        return storePendingText(extensionOf(leafOf(path)) == "swc"
                                    ? "\"" + leafOf(path) +
                                          "\": SWC neuron models are imported into a neuron tracing window with its "
                                          "File menu's \"Import SWC...\"."
                                    : "\"" + leafOf(path) +
                                          "\": HOC files are written by the neuron tracing window's \"Save "
                                          "Neurites\"; the program does not read them.");
    case DispatchRow::unknown:
        // The header of a NIfTI or Analyze pair is told what it is: no
        // converter could be found for it, and the pair cannot be read.
        if (isVolumePairHeader(path))
            return storePendingText("\"" + leafOf(path) +
                                    "\": The file is the header of a NIfTI or Analyze header and data pair: such "
                                    "pairs cannot be opened; save the volume as one \".nii\" file.");
        return tail(q, errorf("File can not be opened."));
    default:
        // A kind whose reader is not part of the program yet.
        return kStatusNotSupported;
    }
}
