#include "app/neuronTracerWindows.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/aboutPanel.h"
#include "foundation/fileT.h"
#include "foundation/windowT.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/lut/ColorLut.h"
#include "image/pixels/pixelType.h"
#include "image/sequence/SeqImageTracker.h"
#include "neuron/app/NeuronTracerOpenGLWindowController.h"
#include "neuron/app/NeuronTracerWindowController.h"
#include "neuron/app/ShollBonfireResult.h"
#include "neuron/app/modelFiles.h"
#include "neuron/app/oglTools.h"
#include "neuron/app/tracingExports.h"
#include "neuron/app/tracingMenus.h"
#include "neuron/app/tracingModes.h"
#include "neuron/app/tracingOpen.h"
#include "neuron/app/tracingStartup.h"
#include "neuron/ns/src/gui/app_main.h"
#include "neuron/ns/src/gui/app_options.h"
#include "neuron/ns/src/gui/display_window.h"
#include "neuron/ns/src/gui/tracing_dialogs.h"
#include "neuron/ns/src/gui/workspace.h"
#include "neuron/ns/src/gui/workspace_io.h"
#include "neuron/ns/src/model/nsmodel-io-swc.h"
#include "neuron/ns/src/model/nsmodel-spines.h"
#include "platform/alertHost.h"
#include "platform/tempFolder.h"
#include "platform/url.h"

namespace {

// The frame of a program image as the workspace reads it.
class BioImageHost : public NsHostImage {
public:
    explicit BioImageHost(SeqImageNeuronTracer& image) : image_(image) {}
    nssize width() override { return nssize(std::max(0, image_.firstSubRect().s.x)); }
    nssize height() override { return nssize(std::max(0, image_.firstSubRect().s.y)); }
    nssize zCount() override { return nssize(std::max(1, image_.planeCount)); }
    int fileDepth() override
    {
        switch (image_.pixelType_()) {
        case kPixelU8:
        case kPixelS8: return 8;
        case kPixel12Bit: return 12;
        case kPixel14Bit:
        case kPixelU16:
        case kPixelS16: return 16;
        default: return 32;
        }
    }
    int bytesPerPixel() override
    {
        const int d = fileDepth();
        return d == 8 ? 1 : d == 32 ? 4 : 2;
    }
    nsint64 currentZ() override { return image_.currentZ; }
    void setCurrentZ(nsint64 z) override { image_.setCurrentZ(z, false); }
    void frameCombining(bool& flag, nsint32& count) override
    {
        flag = image_.planeWindowSelector == 1;
        count = flag ? image_.planeWindowA : image_.planeWindowB;
    }
    void setFrameCombining(bool flag, nsint32 count) override
    {
        image_.planeWindowSelector = flag ? 1 : 0;
        (flag ? image_.planeWindowA : image_.planeWindowB) = count;
    }
    // The tracer takes 8- and 16-bit pixels as unsigned: a signed image's
    // pixels below zero come in as 0 (dark), not as the brightest values their
    // bits would read as; the others keep their values.
    const void* slicePixels(nsint64 frame, nsint64 channel, nsint64 z) override
    {
        const void* p = image_.correctedFramePixels(frame, int(channel), 0, z);
        if (!p)
            return p;
        const std::size_t n = std::size_t(width()) * std::size_t(height());
        switch (image_.pixelType_()) {
        case kPixelS16: return withoutNegatives(static_cast<const std::int16_t*>(p), n, unsigned16_);
        case kPixelS8: return withoutNegatives(static_cast<const std::int8_t*>(p), n, unsigned8_);
        default: return p;
        }
    }
    double maxOfFrame(nsint64 frame, nsint64 channel) override
    {
        double lo = 0, hi = 0;
        return image_.minMaxOfFrame(frame, int(channel), 0, lo, hi) ? hi : 0;
    }
    // The colour table of the channel's display record, as the image window draws it.
    std::vector<std::uint32_t> displayColours(nsint64 channel) override
    {
        const DisplayRangeRecord* r = image_.displayRangeRecord(int(std::clamp<nsint64>(channel, 0, BioImage::maxChannels - 1)));
        const ImageBase::LutFound lut = image_.findLut(r ? r->lutIndex : ColorLut::defaultIndex);
        if (!lut.found || !lut.colorSpace)
            return {};
        return std::vector<std::uint32_t>(lut.colorSpace, lut.colorSpace + 256);
    }
    // The settings text of the record of the frame and channel, through the
    // record's temporary files.
    std::string exportSettingsText(nsint64 frame, nsint64 channel) override
    {
        auto* seq = dynamic_cast<SeqImageNeuronTracer*>(&image_);
        SeqImageNeuronTracer::NeuronTracerT* record = seq ? seq->findNeuronTracer(frame, std::int32_t(channel)) : nullptr;
        fileT f;
        if (!record || SeqImageNeuronTracer::exportSessionToTempFile(*record, SeqImageNeuronTracer::kindSettings, f) != 0)
            return std::string();
        const auto path = f.pathString('/');
        return path ? *path : std::string();
    }
    bool importSettingsText(nsint64 frame, nsint64 channel, const std::string& path) override
    {
        auto* seq = dynamic_cast<SeqImageNeuronTracer*>(&image_);
        SeqImageNeuronTracer::NeuronTracerT* record = seq ? seq->findNeuronTracer(frame, std::int32_t(channel)) : nullptr;
        if (!record)
            return false;
        heapT<unsigned char>* h = record->heapOf(SeqImageNeuronTracer::kindSettings);
        heapT<unsigned char> before(*h);
        fileT f(kv::fileUrl(path));
        if (SeqImageNeuronTracer::importSessionFromTempFile(*record, SeqImageNeuronTracer::kindSettings, f, true) != 0) {
            *h = before;
            return false;
        }
        seq->setModified(true);
        return true;
    }
    // The file's name; an image without a file goes by its window's title.
    std::string name() override
    {
        const std::string file = image_.fileName();
        if (!file.empty())
            return file;
        if (kv::host::Window* w = image_.window())
            return w->title();
        return std::string();
    }
    bool calibration(double& x, double& y, double& z) override
    {
        // An uncalibrated image counts a pixel as a micrometre, as its own
        // window and the NeuronJ import do, not as the tracing settings'
        // default voxel: a model read in (an SWC file in the image's units)
        // lies on the image where its coordinates say.
        const double size = pixelSizeUm() > 0 ? pixelSizeUm() : 1.0;
        x = size;
        y = size * (image_.pixelAspectRatio > 0 ? image_.pixelAspectRatio : 1.0);
        z = image_.planeCount >= 2 && image_.zStepUm > 0 ? double(image_.zStepUm) : 1.0;
        return true;
    }

    std::string filePath() override { return image_.datafile.path(); }
    std::string dataIdText() override { return image_.dataIdText(); }
    nsint64 frameCount() override { return image_.frameCount(); }
    nsint32 channelCount() override { return image_.wavelengthCount; }
    double horizontalBinning() override { return std::max(1, image_.binning.x); }
    double pixelSizeUm() override { return image_.scaleBar.pixelSizeUm; }
    bool syncedModelText(nsint64 frame, nsint64 channel, std::string& text) override
    {
        if (!SeqImageNeuronTracer::syncSessionFromWindow ||
            SeqImageNeuronTracer::syncSessionFromWindow(image_, std::int32_t(channel), nullptr) != 0)
            return false;
        const SeqImageNeuronTracer::NeuronTracerT* r = image_.findNeuronTracer(frame, std::int32_t(channel));
        if (!r)
            return false;
        text.assign(reinterpret_cast<const char*>(r->swcText.data()), std::size_t(std::max<std::int64_t>(0, r->swcText.count())));
        return true;
    }
    void redrawWindow() override { image_.invalidate(nullptr); }

private:
    template <class S, class U>
    static const U* withoutNegatives(const S* pixels, std::size_t n, std::vector<U>& out)
    {
        out.resize(n);
        for (std::size_t k = 0; k < n; ++k)
            out[k] = pixels[k] < 0 ? U(0) : U(pixels[k]);
        return out.data();
    }
    std::vector<std::uint16_t> unsigned16_;
    std::vector<std::uint8_t> unsigned8_;
    SeqImageNeuronTracer& image_;
};

NeuronTracerDisplayWindow* controllerOf(windowT* w)
{
    return w ? dynamic_cast<NeuronTracerDisplayWindow*>(w->nsWindowController) : nullptr;
}

// A file of the temporary folder of its own for the window logic to write into.
std::string freshTemporaryFile(const char* extension, std::string* error)
{
    std::string path;
    const int fd = kv::createUniqueTemporaryFile("kelv", extension, &path);
    if (fd < 0) {
        *error = std::string("no temporary file: ") + std::strerror(errno);
        return std::string();
    }
    ::close(fd);
    return path;
}

// The record's heap of a kind into the window (settings, model, spines):
// handed over as a temporary file of its own, removed after the read.
template <class Read>
void loadKind(SeqImageNeuronTracer::NeuronTracerT& record, int kind, Read read)
{
    heapT<unsigned char>* h = record.heapOf(kind);
    if (!h || h->count() <= 0)
        return;
    fileT f;
    if (SeqImageNeuronTracer::exportSessionToTempFile(record, kind, f) != 0)
        return;
    if (const auto path = f.pathString('/')) {
        read(path->c_str());
        ::unlink(path->c_str());
    }
}

// The record's model (kind 4) or spines (kind 5) into the window's
// workspace; 270 for other kinds. A file that cannot be read leaves the
// model as it was.
int loadKindIntoWindow(NeuronTracerDisplayWindow* c, SeqImageNeuronTracer::NeuronTracerT& record, int kind)
{
    if (kind != SeqImageNeuronTracer::kindSwc && kind != SeqImageNeuronTracer::kindSpines)
        return 270;
    HWorkspace ws = c->workspace();
    if (!ws)
        return 256;
    c->acquireControl();
    if (kind == SeqImageNeuronTracer::kindSwc)
        loadKind(record, kind, [&](const char* path) {
            NsSwcHeader header{};
            ns_model_read_swc(ws->filtered_model, &header, path, 0, nullptr);
        });
    else
        loadKind(record, kind, [&](const char* path) { ns_model_read_spines(ws->filtered_model, path, nullptr); });
    return 0;
}

// What the window logic wrote into a temporary file, read into the record's
// heap of the kind; the file is removed. Nothing written empties the heap. A
// failed write keeps the heap as it was: false, with the reason.
template <class Write>
bool storeKind(SeqImageNeuronTracer::NeuronTracerT& record, int kind, const char* extension, bool hasData,
               Write write, bool* changed, std::string* error)
{
    heapT<unsigned char>* h = record.heapOf(kind);
    heapT<unsigned char> before(*h);
    if (!hasData) {
        h->allocate(0, false);
    } else {
        const std::string path = freshTemporaryFile(extension, error);
        if (path.empty())
            return false;
        if (!write(path.c_str(), error)) {
            ::unlink(path.c_str());
            return false;
        }
        fileT f(kv::fileUrl(path));
        if (SeqImageNeuronTracer::importSessionFromTempFile(record, kind, f, true) != 0) {
            *h = before;
            *error = "the written file could not be read back";
            return false;
        }
    }
    if (changed && (before.count() != h->count() ||
                    (h->count() > 0 && std::memcmp(before.data(), h->data(), std::size_t(h->count())) != 0)))
        *changed = true;
    return true;
}

// Binds the window to the record (frame, channel) of the image: the frame's
// volume read into a fresh workspace (the window then has its working state
// and title), the window where the record last saw it, the record's display
// block, settings, model and spines. A window bound anew keeps its XY zoom
// and corner.
void initAfterWindowAllocation(windowT* w, NeuronTracerDisplayWindow* c, SeqImageNeuronTracer& image,
                               std::int64_t frame, std::int32_t channel)
{
    // The first window prepares the tracing's support files and configuration.
    const TracingStartup& startup = app_startup();
    const bool again = c->prepareMainWindowRec(&image, frame, channel);
    float keptZoom = 0;
    nsint64 keptCorner[2] = {0, 0};
    if (again && c->workspace()) {
        keptZoom = workspace_view_zoom(c->workspace(), 0, DISPLAY_VIEW_XY);
        workspace_view_position(c->workspace(), 0, DISPLAY_VIEW_XY, &keptCorner[0], &keptCorner[1]);
    }
    SeqImageNeuronTracer::NeuronTracerT* record = image.findNeuronTracer(frame, channel);
    c->setHostImage(std::make_unique<BioImageHost>(image));
    c->setHostImageWindow(image.window());
    c->willClose = [&image, channel] {
        // What the closing window changed is the image's to save.
        bool changed = false;
        SeqImageNeuronTracer::syncSessionFromWindow(image, channel, &changed);
        if (changed) {
            image.setModified(true);
            image.saveNeededFlag = true;
        }
        reset_save_names(nullptr);
    };
    c->hasSessionRecord = [&image, c] {
        const tagMainWindow* r = c->mainWindowRec();
        return r && image.findNeuronTracer(r->frame, r->channel) != nullptr;
    };
    c->discardAndClose = [&image, w, c] {
        // The close box's "Ok": this frame and channel's record goes with the window.
        if (const tagMainWindow* r = c->mainWindowRec())
            SeqImageNeuronTracer::removeSession(image.neuronTracerList, image.indexOfNeuronTracer(r->frame, r->channel));
        workspace_stop_projections(c->workspace());
        w->close();
    };
    c->initInDisplayWindow();
    c->acquireControl();
    c->bindToolButtons();
    if (record && record->windowFrame[2] > 0 && w->nsWindow)
        w->nsWindow->setFrame(
            {record->windowFrame[0], record->windowFrame[1], record->windowFrame[2], record->windowFrame[3]});
    if (!w->nsWindow)
        return;
    w->nsWindow->show();
    if (!image.datafile.path().empty())
        w->nsWindow->setRepresentedFile(image.datafile.path());
    // Without its configuration the tracing is unavailable: the window tells
    // so and opens no image.
    if (!startup.available) {
        gui_message_box(w->nsWindow, startup.alert.c_str(), "NeuronTracer", 0x10);
        return;
    }
    c->acquireControl();
    open_image(c->hostImage(), frame, channel);
    c->acquireControl();
    // Saves start from the image's own name.
    reset_save_names(image.datafile.hasLocation() ? image.datafile.path().c_str() : nullptr);
    HWorkspace ws = c->workspace();
    if (!record || !tracing_image_open(c->mainWindowRec()))
        return;
    loadKind(*record, SeqImageNeuronTracer::kindSettings, [&](const char* path) {
        nsboolean read = NS_FALSE;
        ns_settings_read(path, app_settings_group(), &ws->settings, &read);
    });
    // Views the record kept come back as they were (the opening fitted them).
    if (workspace_load_block(ws, record->workspaceBlock) == 0) {
        if (again) {
            workspace_set_view_zoom(ws, 0, DISPLAY_VIEW_XY, keptZoom);
            workspace_set_view_position(ws, 0, DISPLAY_VIEW_XY, keptCorner[0], keptCorner[1]);
        }
        display_window_center_and_limit(display_window_current());
    }
    loadKindIntoWindow(c, *record, SeqImageNeuronTracer::kindSwc);
    loadKindIntoWindow(c, *record, SeqImageNeuronTracer::kindSpines);
    if (QWidget* content = c->widget())
        content->update();
}

windowT* bindTracingWindow(SeqImageNeuronTracer& image, windowT* existing, std::int64_t frame, std::int32_t channel)
{
    windowT* w = existing;
    kv::host::Rect kept{};
    if (w && w->nsWindow)
        kept = w->nsWindow->frame();
    if (!w)
        w = new windowT;
    // A window closed with its close box has no controller left: it gets a new one.
    if (!controllerOf(w) && w->loadNibWindow("NeuronTracerNS", new NeuronTracerDisplayWindow) != 0) {
        if (!existing)
            delete w;
        return existing;
    }
    NeuronTracerDisplayWindow* c = controllerOf(w);
    if (!c)
        return w;
    initAfterWindowAllocation(w, c, image, frame, channel);
    // A window that was open stays where it is.
    if (existing && w->nsWindow && kept.w > 0)
        w->nsWindow->setFrame(kept);
    return w;
}

NeuronTracerDisplayWindow* windowOfChannel(SeqImageNeuronTracer& image, std::int32_t channel)
{
    if (channel < 0 || channel >= image.neuronTracerWindows.count())
        return nullptr;
    return controllerOf(*image.neuronTracerWindows.at(channel));
}

int loadSessionIntoWindow(SeqImageNeuronTracer& image, int kind, std::int32_t channel)
{
    NeuronTracerDisplayWindow* c = windowOfChannel(image, channel);
    const tagMainWindow* r = c ? c->mainWindowRec() : nullptr;
    SeqImageNeuronTracer::NeuronTracerT* record = r ? image.findNeuronTracer(r->frame, channel) : nullptr;
    if (!record)
        return 256;
    return loadKindIntoWindow(c, *record, kind);
}

int syncSessionFromWindow(SeqImageNeuronTracer& image, std::int32_t channel, bool* changed)
{
    if (changed)
        *changed = false;
    NeuronTracerDisplayWindow* c = windowOfChannel(image, channel);
    if (!c || !c->workspace() || !c->mainWindowRec())
        return 256;
    windowT* w = *image.neuronTracerWindows.at(channel);
    HWorkspace ws = c->workspace();
    SeqImageNeuronTracer::NeuronTracerT* record = image.findNeuronTracer(c->mainWindowRec()->frame, channel);
    if (!record)
        return 256;
    c->acquireControl();
    NsModel* model = ws->filtered_model;
    std::string ignored, error;
    // The settings file is written safely (flushed to the disk): only when
    // the settings or the record's text differ from the last copy.
    NeuronTracerDisplayWindow::StoredSettings& last = c->storedSettings;
    const auto* settingsBytes = reinterpret_cast<const unsigned char*>(&ws->settings);
    const heapT<unsigned char>& settingsText = record->settingsText;
    const bool settingsKept =
        last.record == record && last.settings.size() == sizeof ws->settings &&
        std::memcmp(last.settings.data(), settingsBytes, sizeof ws->settings) == 0 &&
        last.text.size() == std::size_t(settingsText.count()) &&
        (last.text.empty() || std::memcmp(last.text.data(), settingsText.data(), last.text.size()) == 0);
    if (!settingsKept &&
        storeKind(*record, SeqImageNeuronTracer::kindSettings, ".txt", true,
                  [&](const char* path, std::string*) {
                      return !ns_is_error(ns_settings_write(path, app_settings_group(), &ws->settings));
                  },
                  changed, &ignored)) {
        last.record = record;
        last.settings.assign(settingsBytes, settingsBytes + sizeof ws->settings);
        last.text.assign(settingsText.data(), settingsText.data() + settingsText.count());
    }
    auto written = [](nserror e, std::string* why) {
        if (ns_is_error(e))
            *why = ns_error_string(e);
        return !ns_is_error(e);
    };
    bool stored = storeKind(*record, SeqImageNeuronTracer::kindSwc, ".swc", ns_model_num_vertices(model) > 0,
                            [&](const char* path, std::string* why) {
                                NsSwcHeader header{};
                                return written(ns_model_write_swc(model, &header, path, 0), why);
                            },
                            changed, &error);
    stored = storeKind(*record, SeqImageNeuronTracer::kindSpines, ".txt", ns_model_num_spines(model) > 0,
                       [&](const char* path, std::string* why) {
                           return written(
                               ns_model_write_spines_text(model, path, NS_SPINES_COLUMN_ALL, nullptr), why);
                       },
                       changed, &error) && stored;
    heapT<unsigned char> block;
    workspace_save_block(ws, block);
    heapT<unsigned char>& kept = record->workspaceBlock;
    if (changed && (kept.count() != block.count() ||
                    std::memcmp(kept.data(), block.data(), std::size_t(block.count())) != 0))
        *changed = true;
    kept = block;
    if (w->nsWindow) {
        const kv::host::Rect f = w->nsWindow->frame();
        const double frame[4] = {f.x, f.y, f.w, f.h};
        for (int i = 0; i < 4; ++i) {
            if (changed && float(record->windowFrame[i]) != float(frame[i]))
                *changed = true;
            record->windowFrame[i] = frame[i];
        }
    }
    if (stored) {
        c->syncFailureShown = false;
        return 0;
    }
    // The record keeps what it held and the window its edits; the user hears
    // of it once, until a copy succeeds again.
    if (!c->syncFailureShown && w->nsWindow) {
        c->syncFailureShown = true;
        kv::AlertRequest alert;
        alert.style = 2;
        alert.title = "NeuronTracer";
        alert.message = "The neurites and spines of this NeuronTracer window could not be kept with the image (" +
                        error + "). The window keeps them.";
        kv::AlertHost::current().beginSheet(alert, w->nsWindow, nullptr);
    }
    return 256;
}

void deleteTracingWindow(windowT* w)
{
    // The worker must not outlive the volume it reads (the window's controller
    // goes after the event being handled).
    if (NeuronTracerDisplayWindow* c = controllerOf(w)) {
        workspace_stop_projections(c->workspace());
        c->willClose = nullptr;
    }
    delete w;
}

} // namespace

void installNeuronTracerWindows()
{
    installOpenGLWindows();
    tracing_dialog_set_controller_maker([]() -> windowControllerT* { return new NeuronTracerDialog; });
    ogl_tools_install();
    SeqImageNeuronTracer::bindTracingWindow = bindTracingWindow;
    SeqImageNeuronTracer::syncSessionFromWindow = syncSessionFromWindow;
    SeqImageNeuronTracer::loadSessionIntoWindow = loadSessionIntoWindow;
    // The radius of the spines export is asked with the image windows' text input.
    tracing_text_input() = [](const std::string& prompt, const std::string& text) -> std::optional<std::string> {
        if (!BioImageUtilDlg::runTextInputDialog)
            return std::nullopt;
        return BioImageUtilDlg::runTextInputDialog(prompt, text);
    };
    // "About..." of the tracing window shows the program's about panel.
    tracing_about_panel() = [] { kv::about::openAboutPanel(); };
    SeqImageNeuronTracer::tracingWindowVisible = [](windowT* w) { return w && w->nsWindow && w->nsWindow->isVisible(); };
    SeqImageNeuronTracer::deleteTracingWindow = deleteTracingWindow;
    SeqImageNeuronTracer::shollOverlayOf = [](windowT* w, SeqImageNeuronTracer::ShollOverlay& o) {
        NeuronTracerDisplayWindow* c = controllerOf(w);
        ShollBonfireResult* b = c ? c->bonfire() : nullptr;
        if (!b)
            return false;
        o.circleCount = b->circleCount;
        o.radiusStep = b->radiusStep;
        o.nodes = &b->nodes();
        o.errorPoints = &b->errorPoints();
        return true;
    };
}
