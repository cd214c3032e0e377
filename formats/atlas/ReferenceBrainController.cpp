/*
 * Keeps one reference-brain window per image and ties the atlas model to the window's controls,
 * the image and its 3-D views. A control's tag reaches doCommand, which asks for a file and hands
 * it on; accepted choices go through updatePref to the preferences and the image. The image talks
 * to the window through message, which has the overlay drawn or learns that the image is going.
 * tellViews lends the 3-D views callbacks into the model and takes them back on closing. The
 * controller owns itself: close ends the run, unhooks the window and deletes the object on a later
 * turn.
 */
#include "formats/atlas/ReferenceBrainController.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>

#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/dialogs.h"
#include "foundation/drawing.h"
#include "foundation/windowT.h"
#include "image/document/ImageCommands.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/SeqImage.h"
#include "platform/canvas.h"
#include "platform/dispatch.h"
#include "platform/keyed_archive.h"
#include "platform/panels.h"
#include "platform/qt/qtHost.h"
#include "volume/display/Display3DstructSkelton.h"
#include "volume/surface/StackSurface3D.h"

namespace {

// One name serves as preference key, window resource, key in the image's stored parameters and key
// of its child windows. Changing it would leave parameters stored under the old name unread.
constexpr const char* kClassName = "ReferenceBrain";
enum : long { tagBin = 10, tagReference = 11, tagWarp = 12, tagInverse = 13, tagAnnotation = 14, tagTable = 15,
              tagAlign = 16, tagStop = 17 };

// Keyed by the image's address, which is compared but not followed, so an entry may still be
// looked up or erased while its image is being torn down.
std::map<const SeqImage*, ReferenceBrainController*>& openWindows()
{
    static std::map<const SeqImage*, ReferenceBrainController*> windows;
    return windows;
}

// Gives nothing when the panel is cancelled or its first path is empty, so a caller that gets a
// value has a path to work with.
std::optional<std::string> askForFile(const std::string& message, std::vector<std::string> extensions,
                                      kv::host::Window* sheet)
{
    kv::PanelOptions panel;
    panel.isOpenPanel = true;
    panel.message = message;
    for (std::string& e : extensions)
        panel.allowedTypes.push_back({std::move(e), ""});
    panel.sheetWindow = sheet;
    const auto chosen = kv::PanelHost::current().runPanel(panel);
    if (!chosen || chosen->empty() || chosen->front().empty())
        return std::nullopt;
    return chosen->front();
}

// A missing key and a value that is not a string both give the empty string, which the callers
// take as "not set".
std::string stringParam(const kv::Value& d, const char* key)
{
    const kv::Value& v = d.get(key);
    return v.asString() ? *v.asString() : std::string();
}

// Null when the window is not a Qt one; callers then skip their controls, and the model works
// without them.
QWidget* widgetOf(windowT& w)
{
    auto* q = dynamic_cast<kv::qt::QtWindow*>(w.window());
    return q ? q->widget() : nullptr;
}

} // namespace

ReferenceBrainController* ReferenceBrainController::of(const SeqImage& host)
{
    const auto it = openWindows().find(&host);
    return it == openWindows().end() ? nullptr : it->second;
}

// An image that has its window gets that one back and archived is ignored. A new controller is not
// handed to an owner: it enters itself in openWindows and goes through close.
ReferenceBrainController* ReferenceBrainController::open(SeqImage& host, const kv::Value* archived)
{
    if (ReferenceBrainController* existing = of(host))
        return existing;
    return new ReferenceBrainController(host, archived);
}

ReferenceBrainController::ReferenceBrainController(SeqImage& host, const kv::Value* archived) : host_(&host)
{
    // Entered before any panel can run below, so a second request for the same image meanwhile
    // finds this controller instead of making another.
    openWindows()[host_] = this;
    // Parameters: those stored with the image, else the preferences, then the defaults.
    kv::Value params;
    // archived may point into the image's own dependantParams, whose entry updatePref replaces. It
    // is therefore decoded into params here, before anything below can store, and not read again.
    if (archived && archived->asData() && !archived->asData()->empty())
        kv::archive::decode(archived->asData()->data(), archived->asData()->size(), params);
    // Reached with a dictionary only if the archive decoded to one; no archive, an empty one or
    // another kind of value falls back to the preferences.
    if (!params.isDictionary())
        params = Pref(kv::Value(kClassName)).value();
    if (params.isDictionary())
        model.param = params.withMutability(true);
    if (!model.param.contains("bin"))
        model.param.set("bin", kv::Value(std::int64_t(8)));
    if (loadNibWindow(kClassName) != 0 || !window())
        return;
    if (QWidget* w = widgetOf(*this)) {
        table_ = w->findChild<QTableWidget*>("regionTable");
        if (auto* bin = w->findChild<QSpinBox*>("bin"))
            bin->setValue(model.bin());
    }
    if (table_) {
        table_->setColumnCount(3);
        table_->setHorizontalHeaderLabels({"index", "acronym", "full name"});
        table_->horizontalHeader()->setStretchLastSection(true);
        table_->setSelectionBehavior(QAbstractItemView::SelectRows);
        table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
        table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
        // The table is the connection's context object, so the connection ends with it. Qt reports
        // the selected rows in no promised order, and they are sorted because the model keeps its
        // selection in table order.
        QObject::connect(table_, &QTableWidget::itemSelectionChanged, table_, [this] {
            if (fillingTable_)
                return;
            std::vector<std::size_t> rows;
            for (const QModelIndex& i : table_->selectionModel()->selectedRows())
                rows.push_back(std::size_t(i.row()));
            std::sort(rows.begin(), rows.end());
            selectRows(rows);
        });
    }
    const std::string hostTitle = host.window() ? host.window()->title() : host.title;
    window()->setTitle("Reference Brain: " + hostTitle);
    // The annotation volume: the stored one, else the user is asked for one at once.
    const std::string annotation = stringParam(model.param, "annotationImageURL");
    // The model is called directly, so restoring a stored volume neither rewrites the preferences
    // nor redraws the image; a volume the user picks goes through openAnnotationImage, which does
    // both.
    if (annotation.empty() || model.openAnnotationImage(annotation) != 0)
        annotationImageAction();
    // The constructor is still running and open has yet to return the pointer, so closing waits
    // for a later turn. By then the window may be gone already, which the liveness token tells.
    if (!model.param.contains("annotationImageURL")) {
        std::weak_ptr<const void> alive = liveness();
        kv::dispatch::async([this, alive] {
            if (alive.lock())
                requestClose();
        });
    }
    // A stored path that no longer opens is dropped from the parameters, so the next updatePref
    // does not carry it on. The window stays usable without a warp, and the same holds for the
    // inverse-warped volume below.
    if (const std::string warp = stringParam(model.param, "warpURL"); !warp.empty() && model.openWarpFile(warp) != 0)
        model.param.remove("warpURL");
    if (const std::string inv = stringParam(model.param, "inverseWarpedURL");
        !inv.empty() && model.openInverseWarpedFile(inv) != 0)
        model.param.remove("inverseWarpedURL");
    // Comes after the paths were tried: a table that loads calls updatePref, which then stores the
    // parameters without the dropped ones.
    if (const std::string table = stringParam(model.param, "acronymArrayURL"); !table.empty())
        setupAcronymTable(table);
    tellViews(false);
    window()->show();
}

ReferenceBrainController::~ReferenceBrainController() = default;

// Writes the parameters twice: to the preferences, as the start values for images without their
// own, and as a keyed archive into the image, which the constructor prefers when the window opens
// again. If encoding fails, the image keeps its former entry.
void ReferenceBrainController::updatePref()
{
    Pref(kv::Value(kClassName)).setValue(model.param);
    // Kept with the image as well, so that saving the image while the window is open keeps its files.
    if (host_) {
        kv::Bytes out;
        if (kv::archive::encode(model.param, out) == 0) {
            if (!host_->dependantParams.isDictionary())
                host_->dependantParams = kv::Value::dictionary();
            host_->dependantParams.set(kClassName, kv::Value(std::move(out)));
        }
    }
}

kvStatus ReferenceBrainController::openAnnotationImage(const std::string& path)
{
    const kvStatus st = model.openAnnotationImage(path);
    if (st == 0) {
        updatePref();
        if (host_)
            host_->invalidate(nullptr);
    }
    return st;
}

void ReferenceBrainController::annotationImageAction()
{
    if (auto path = askForFile("Annoation Image File (.nii, .nii.gz, )?", {"nii", "gz", "nrrd"}, window()))
        if (const kvStatus st = openAnnotationImage(*path))
            alertForError(st);  // the refused volume is said before the window closes
}

// A refused table leaves rows, selection and stored path as they were, and nothing is shown to the
// user.
void ReferenceBrainController::setupAcronymTable(const std::string& path)
{
    if (!model.setupAcronymTable(path))
        return;
    updatePref();
    fillTable();
}

// Table row r shows regionRows element r. selectRows and the selection handler use row numbers as
// model indices, so the table must not be sorted or filtered on its own.
void ReferenceBrainController::fillTable()
{
    if (!table_)
        return;
    // Changing the contents can emit itemSelectionChanged; while the flag is set the handler
    // ignores it, so a half-filled table does not reach the model's selection.
    fillingTable_ = true;
    table_->clearContents();
    table_->setRowCount(int(model.regionRows.size()));
    for (std::size_t r = 0; r < model.regionRows.size(); ++r) {
        const kv::Value& row = model.regionRows.at(r);
        // A string is shown as it is, a number as its integer text, and anything else as an empty
        // cell.
        auto text = [&row](const char* key) {
            const kv::Value& v = row.get(key);
            return QString::fromStdString(v.asString() ? *v.asString() : v.isNumber() ? std::to_string(v.longLongValue()) : std::string());
        };
        table_->setItem(int(r), 0, new QTableWidgetItem(text("index")));
        table_->setItem(int(r), 1, new QTableWidgetItem(text("acronym")));
        table_->setItem(int(r), 2, new QTableWidgetItem(text("fullname")));
    }
    fillingTable_ = false;
}

// Serves the table's own signal as well as outside callers. Rows beyond the table are dropped: {2,
// 900} with 500 rows selects just row 2.
void ReferenceBrainController::selectRows(const std::vector<std::size_t>& rows)
{
    model.selectedRows.clear();
    for (std::size_t r : rows)
        if (r < model.regionRows.size())
            model.selectedRows.push_back(r);
    // Selecting rows here emits the signal that leads to this method; the flag stops it from
    // calling back in and replacing the model's selection midway.
    if (table_ && !fillingTable_) {
        fillingTable_ = true;
        table_->clearSelection();
        for (std::size_t r : model.selectedRows)
            table_->selectRow(int(r));
        fillingTable_ = false;
    }
    tellViews(false);
    if (host_)
        host_->invalidate(nullptr);
}

// Gives the image's 3-D views the region lookup and selection (closing: takes them back).
void ReferenceBrainController::tellViews(bool closing)
{
    if (!host_)
        return;
    for (auto& [name, dependant] : host_->dependants) {
        if (closing && dependant) {
            messageT m;  // the atlas goes: every dependant stops using its regions
            m.code = 31313;
            dependant->message(&m);
        }
        // Other kinds of dependants have no region hooks. They get the message above on closing
        // and are otherwise passed over.
        auto* view = dynamic_cast<Display3DstructSkelton*>(dependant);
        if (!view)
            continue;
        if (closing) {
            view->regionCodeAt = nullptr;
            view->atlasSelection = nullptr;
            continue;
        }
        std::weak_ptr<const void> alive = liveness();
        // The views may keep these callbacks longer than the controller lives, so each call asks
        // the liveness token first. Afterwards the answers are code 0, the same as without an
        // annotation, and an empty selection.
        view->regionCodeAt = [this, alive](int x, int y, int z) { return alive.lock() ? model.codeAt(x, y, z) : 0; };
        view->atlasSelection = [this, alive] { return alive.lock() ? model.selectedIndice() : std::vector<int>(); };
        if (auto* surface = dynamic_cast<StackSurface3D*>(view))
            surface->regionMaskChanged();
        else
            view->regionMaskChanged();
    }
}

// Walks the whole widget tree and treats "stop" and "progress" apart: they are the two controls
// that matter during a run, and are switched the opposite way to the rest.
void ReferenceBrainController::setBusy(bool busy)
{
    QWidget* w = widgetOf(*this);
    if (!w)
        return;
    for (QWidget* c : w->findChildren<QWidget*>())
        if (c->objectName() != "stop" && c->objectName() != "progress")
            c->setEnabled(!busy);
    if (auto* stop = w->findChild<QPushButton*>("stop"))
        stop->setEnabled(busy);
    if (auto* bar = w->findChild<QProgressBar*>("progress"))
        bar->setVisible(busy);
}

kvStatus ReferenceBrainController::align()
{
    if (!host_)
        return kStatusError;
    // Reads the spin box again, since its value may not have come through tagBin. The run exports
    // with this bin and codeAt later indexes the resulting field with it, so the two have to
    // agree.
    if (QWidget* w = widgetOf(*this))
        if (auto* bin = w->findChild<QSpinBox*>("bin"))
            model.setBin(bin->value());
    std::weak_ptr<const void> alive = liveness();
    const kvStatus st = run_.start(*host_, stringParam(model.param, "referenceImageURL"), model.bin(),
                                   [this, alive](const RegistrationRun::Result& r) {
                                       if (!alive.lock())
                                           return;
                                       setBusy(false);
                                       lastRunStatus_ = r.status;
                                       if (r.status == 0) {
                                           model.openWarpFile(r.warpPath);
                                           model.openInverseWarpedFile(r.inverseWarpedPath);
                                           updatePref();
                                           if (host_)
                                               host_->invalidate(nullptr);
                                       } else if (r.status != kStatusCancelled) {
                                           // The text was taken on the run's thread and travels in
                                           // the result; it is stored again here for the alert. A
                                           // cancelled run ends without one.
                                           alertForError(storePendingText(r.message));
                                       }
                                   });
    if (st == 0)
        setBusy(true);
    return st;
}

bool ReferenceBrainController::doCommand(long tag)
{
    kv::host::Window* sheet = window();
    switch (tag) {
    case tagBin:
        if (QWidget* w = widgetOf(*this))
            if (auto* bin = w->findChild<QSpinBox*>("bin"))
                model.setBin(bin->value());
        updatePref();
        return true;
    case tagReference:
        // Only the path is recorded; the file is first used when align passes it to the script.
        if (auto p = askForFile("Reference Image File (.nii, .nii.gz, .nrrd)?", {"nii", "gz", "nrrd"}, sheet)) {
            model.param.set("referenceImageURL", kv::Value(*p));
            updatePref();
        }
        return true;
    case tagWarp:
        if (auto p = askForFile("Warp File (.nii, .nii.gz)?", {"nii", "gz"}, sheet); p && model.openWarpFile(*p) == 0)
            updatePref();
        return true;
    case tagInverse:
        if (auto p = askForFile("Inverse Warped File (.nii, .nii.gz)?", {"nii", "gz"}, sheet);
            p && model.openInverseWarpedFile(*p) == 0) {
            updatePref();
            if (host_)
                host_->invalidate(nullptr);
        }
        return true;
    case tagAnnotation: annotationImageAction(); return true;
    case tagTable:
        if (auto p = askForFile("Brain region table? (.json)", {"json"}, sheet))
            setupAcronymTable(*p);
        return true;
    case tagAlign:
        if (const kvStatus st = align(); st != 0)
            alertForError(st);
        return true;
    // Only asks the script to end. The controls come back when the run's completion arrives.
    case tagStop: run_.cancel(); return true;
    default: return windowT::doCommand(tag);
    }
}

int ReferenceBrainController::message(messageT* m)
{
    if (m && !released_ && host_) {
        // The parameter holds the address as a BioImage pointer. The cast to that base comes first
        // because a base subobject may have another address than the SeqImage.
        const bool mine = m->param1 == std::int64_t(reinterpret_cast<std::intptr_t>(static_cast<BioImage*>(host_)));
        if (m->code == 31093 && mine)
            drawOverlay(m->object);
        if (m->code == 31053 && mine) {
            // Cleared before closing, so that close skips updatePref and tellViews, which would
            // both reach into the image.
            host_ = nullptr;  // the image is going: nothing is stored in it
            requestClose();
            return 0;
        }
    }
    return windowT::message(m);
}

void ReferenceBrainController::drawOverlay(const kv::Value& info)
{
    kv::Canvas* c = kv::currentCGContext();
    if (!c || !host_)
        return;
    const rectT<double> unit(0, 0, 1, 1);
    const rectT<double> src = rectFromDictionary(info, "sorcRectNobin", unit);
    const rectT<double> dest = rectFromDictionary(info, "destRect", unit);
    const int bx = std::max(1, host_->binning.x), by = std::max(1, host_->binning.y);
    // The source rectangle counts unbinned pixels and may have negative sizes, hence abs. A width
    // of 1024 at binning 2 gives a mask 512 wide. A missing rectangle counts as 1 x 1, which at
    // binning 2 truncates to 0 and draws nothing.
    const std::int64_t W = std::int64_t(std::abs(src.s.x) / bx), H = std::int64_t(std::abs(src.s.y) / by);
    // Caps the mask at 268,435,456 pixels, which already take 1 GiB as RGBA.
    if (W <= 0 || H <= 0 || W * H > (std::int64_t(1) << 28))
        return;
    std::vector<std::uint8_t> mask;
    if (model.regionMask(*host_, W, H, mask)) {
        std::vector<std::uint32_t> rgba(mask.size());
        for (std::size_t i = 0; i < mask.size(); ++i)
            rgba[i] = mask[i] ? 0xFF00C000u : 0u;  // green where 255 (little-endian RGBA), else nothing
        // The image only points at rgba, which has to stay alive and unchanged until the draw call
        // is done.
        kv::CanvasImage image;
        image.data = rgba.data();
        image.width = int(W);
        image.height = int(H);
        image.bytesPerRow = 4 * std::ptrdiff_t(W);
        image.format = kv::PixelFormat::RGBA8888;
        drawCGImageInRect(&image, dest, 0, true, {}, std::nullopt, true);  // image rows run upward
    }
    // Drawn with or without a selection, and after the mask. The shared pointer holds the volume
    // even if another is opened meanwhile.
    if (std::shared_ptr<BioImage> inverse = model.inverseWarped(); inverse && inverse->frameData(0, 0, 0, 0))
        inverse->drawPixelsInRect(0, rectT<int>(0, 0, int(W), int(H)), dest, nullptr, 32);
}

void ReferenceBrainController::requestClose()
{
    close();
}

// May be reached twice, for example from the image's going and from the deferred request of the
// constructor; released_ makes the second call do nothing. Parameters are stored and the views'
// callbacks removed while the image is still there.
void ReferenceBrainController::close()
{
    if (released_)
        return;
    released_ = true;
    run_.cancel();
    if (host_) {
        updatePref();
        tellViews(true);
    }
    openWindows().erase(host_);
    // When the image is going, host_ is already null and the erase above finds nothing, so the
    // entry is looked for by its controller.
    for (auto it = openWindows().begin(); it != openWindows().end();)
        it = it->second == this ? openWindows().erase(it) : std::next(it);
    windowT::close();
    // close can be called from this object's own message or doCommand, which still run after it
    // returns; deleting at once would pull the object from under them.
    kv::dispatch::async([this] { delete this; });
}

namespace {

// Hooks the window in at two places: the class table makes it from parameters stored with an
// image, and the command opens it for an image on request. Both end in open, so neither makes a
// second window.
bool installReferenceBrain()
{
    SeqImage::dependantClasses()[kClassName] = [](SeqImage& seq, const kv::Value& parameters) -> windowT* {
        return ReferenceBrainController::open(seq, parameters.isNull() ? nullptr : &parameters);
    };
    setImageCommandAction(31142, [](BioImage& im, messageT&) {
        auto* seq = dynamic_cast<SeqImage*>(&im);
        if (!seq)
            return int(kStatusNotSupported);
        // Null when the image has no stored parameters; the constructor then starts from the
        // preferences.
        const kv::Value* stored = seq->dependantParams.isDictionary() ? seq->dependantParams.find(kClassName) : nullptr;
        // One of the image's windows: saved with the image while open, it opens again with it.
        if (ReferenceBrainController* w = ReferenceBrainController::open(*seq, stored))
            seq->childWindows[kClassName] = BioImage::ChildWindow{w, w->liveness()};
        return 0;
    });
    return true;
}

} // namespace

// The initialiser does the installing while the program's globals are set up; no other call is
// needed.
bool kdReferenceBrainControllerInstalled = installReferenceBrain();
