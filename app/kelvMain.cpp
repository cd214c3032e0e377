#include "platform/qt/qtAudioInput.h"
#include "app/kelvMain.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

#include "acquisition/camera/BioImageDialog.h"
#include "ad/AdDialogPlus.h"
#include "ad/AdPreferences.h"
#include "app/appMenus.h"
#include "app/fileDrops.h"
#include "app/kelv_cocoa.h"
#include "app/memoryPressure.h"
#include "app/programHooks.h"
#include "app/jobProgressWindows.h"
#include "app/segmentList.h"
#include "app/seqPlotEnsemble.h"
#include "app/textImport.h"
#include "events/EventDetectInfoDialog.h"
#include "events/SpikeTimingDialogController.h"
#include "events/TinyEventCounterController.h"
#include "events/ensemble/EventEnsembleController.h"
#include "bridges/excelWorkbook.h"
#include "formats/imageExportCommands.h"
#include "formats/openFileDispatcher.h"
#include "formats/adDataReaders.h"
#include "formats/eegReaders.h"
#include "formats/mediaFormatReaders.h"
#include "formats/vendor/vendorReaders.h"
#include "foundation/dialogs.h"
#include "foundation/wincNS.h"
#include "image/document/BioImageNS.h"
#include "image/display/EditCLUTController.h"
#include "image/document/BioImageUtilDlgFlimViewNS.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "image/sequence/RoiDragState.h"
#include "image/sequence/SeqImage.h"
#include "image/sequence/SeqImageOffline.h"
#include "platform/panels.h"
#include "layout/LayoutWindow.h"
#include "image/document/ImageOptionMenus.h"
#include "platform/dialogHost.h"
#include "platform/dispatch.h"
#include "platform/qt/InstanceBusDBus.h"
#include "platform/qt/qtMoviePlayer.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "plot/graph/graph.h"
#include "platform/qt/qtAlertHost.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/qt/qtCancelKeys.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtPanelHost.h"
#include "platform/qt/settingsDefaults.h"
#include "seqplot/SeqPlotBaseNS.h"
#include "seqplot/SeqPlotExcel.h"
#include "seqplot/SeqPlots.h"

namespace {

kelv_cocoa* runningDelegate = nullptr;
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    char c = 1;
    (void)!::write(signalPipe[1], &c, 1);
}

bool anyWindowVisible()
{
    for (kv::host::Window* w : kv::host::appWindows())
        if (w->isVisible())
            return true;
    return false;
}

// Every running copy keeps a window the user can reach: when the last visible
// window of the program closes or hides, the quit sequence runs as Quit does.
class LastWindowWatch : public QObject {
protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if ((e->type() != QEvent::Hide && e->type() != QEvent::Close) || !o->isWidgetType())
            return false;
        auto* w = static_cast<QWidget*>(o);
        if (!w->isWindow())
            return false;
        const auto& windows = kv::qt::QtWindow::all();
        if (std::none_of(windows.begin(), windows.end(), [w](kv::qt::QtWindow* q) { return q->widget() == w; }))
            return false;
        // Looked at once the close or hide has run its course.
        QTimer::singleShot(0, this, [] { quitWithoutWindows(); });
        return false;
    }

private:
    static void quitWithoutWindows();
};

void finishAndQuit()
{
    // A dialog that waits ends as its Cancel first: the code that opened it
    // still works on its windows, which the end of the program takes away.
    if (dialogWaits()) {
        afterDialogsEnd(finishAndQuit);
        return;
    }
    if (runningDelegate)
        runningDelegate->applicationWillTerminate();
    // Every question has been answered: the run ends here. (quit() would first
    // try to close the windows once more and give up when one stays open,
    // leaving the process running without them.)
    QCoreApplication::exit(0);
}

void LastWindowWatch::quitWithoutWindows()
{
    if (!runningDelegate || !runningDelegate->finishInitialization || applicationTerminating || anyWindowVisible())
        return;
    requestQuit();
    // A window refused the quit: the log comes back, so the copy stays reachable.
    if (!applicationTerminating && !anyWindowVisible())
        theLogWindow().showHere();
}

} // namespace

void requestQuit()
{
    // Quit while a dialog waits: the dialog ends as its Cancel, then the
    // program asks about unsaved work and quits as it does otherwise.
    if (dialogWaits()) {
        afterDialogsEnd(requestQuit);
        return;
    }
    if (runningDelegate && !runningDelegate->applicationShouldTerminate())
        return;
    finishAndQuit();
}

void installLayoutDocuments()
{
    // A double click on a layout's picture or file opens it with the program.
    layoutFileOpener() = [](const std::string& path, std::int64_t fpos, const kv::Value* options) {
        PacketLocation l(path);
        l.position = fpos;
        return int(openFileDispatcher(l, nullptr, true, options));
    };
    // Layouts and lab notes (their packages, or a package's "parameters" file)
    // open in a layout file window.
    setDispatcherReader(DispatchRow::layout, [](DispatchRequest& q) -> kvStatus {
        q.finalStatus = true;
        return kvStatus(openLayoutFileWindow(q.path));
    });
}

int kelvMain(int argc, char** argv, KelvMainOptions options)
{
    // Movies play on Qt Multimedia's FFmpeg backend (chosen before its first use).
    kv::qt::chooseMediaBackend();
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false); // the log's close box only hides it
    // User defaults first: the application identifier and the settings below are read from them.
    kv::qt::installSettingsDefaults();
    kv::qt::installQtHost();
    // Speech recognition listens to the desktop's default sound input.
    kv::qt::installAudioInput();
    kv::qt::installDialogHost();
    kv::qt::installQtAlertHost();
    kv::qt::installQtPanelHost();
    kv::qt::installCancelKeys();
    wincNS::installAsDefaultController();
    // No writer replaces a file an open window shows.
    installShownFileQuery();
    BioImageNS::install();
    // The utility panel follows the image windows; its keep-ROI switches are the sequence's.
    BioImageUtilPanelNS::install();
    BioImageUtilDlg::keepRoisFlag = &SeqImage::keepRoisOnReload;
    BioImageUtilDlg::keepRoiColorFlag = &SeqImage::keepRoiColorsOnReload;
    // "edit LUT.." in the panel's LUT pop-up opens the colour table editor on the subject.
    BioImageUtilDlg::editLut = [](BioImage& image) { EditCLUTController::runModalWithImage(&image); };
    // A ROI dragged over a FLIM image redraws the panel's FLIM histogram.
    RoiDragState::redrawFlimView = [](BioImage&) {
        if (BioImageUtilDlgFlimView* view = BioImageUtilDlgFlimView::instance())
            view->update();
    };
    installImageExportCommands();
    // "to Excel" everywhere: workbooks written here and opened in the desktop's spreadsheet program.
    excel::installWorkbookExcel();
    setExcelBridge([] { return excel::pasteToNewExcelWorkbook(std::string()); });
    BioImage::makeExportSubmenu = [] { return std::make_unique<FileMenuExportSubmenu>(); };
    setImageOptionMenuBar([] { return mainMenu(); }, [] { return optionMenusPlace(); });
    AdDialog::OptionMenu::setMenuBar([] { return mainMenu(); }, [] { return optionMenusPlace(); });
    AdDialog::makeExportSubmenu() = [] { return std::make_unique<FileMenuExportSubmenu>(); };
    // The combined record windows live for the whole run; their settings come with the preference file.
    sharedMeanWindow();
    sharedMultiSweepWindow();
    installSeqPlots();
    installSeqPlotExcel();
    installSeqPlotWindows();
    SeqPlotBase::showEventInfo = [](EventDetect* d) { EventDetectInfoDialog::eventInfoWindow().showFor(d); };
    SeqPlotCurFrame::exportSubmenuMaker = [] { return std::make_unique<FileMenuExportSubmenu>(); };
    installProgramHooks();
    installJobProgressWindows();

    kv::qt::InstanceBusDBus bus;
    if (bus.connected())
        kv::setInstanceBus(&bus);

    QStringList args = app.arguments();
    std::vector<std::string> documents;
    for (int i = 1; i < args.size(); ++i)
        documents.push_back(args[i].toStdString());

    // The memory-pressure watch, on the main queue for the whole run.
    if (options.trace)
        options.trace("memoryPressure");
    MemoryPressureMonitor memory;
    memory.start();

    kelv_cocoa::Environment env;
    env.trace = options.trace;
    env.optionKeyHeld = [] { return bool(QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier); };
    env.askPreferenceFile = []() -> std::optional<std::string> {
        QString f = QFileDialog::getOpenFileName(nullptr, QStringLiteral("Preference file?"));
        if (f.isEmpty())
            return std::nullopt;
        return f.toStdString();
    };
    env.openFileDispatcher = [](PacketLocation& l) { return openFileDispatcher(l); };
    dispatcherHost().optionKeyHeld = [] {
        return bool(QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier);
    };
    dispatcherHost().controlKeyHeld = [] {
        return bool(QGuiApplication::queryKeyboardModifiers() & Qt::ControlModifier);
    };
    installVendorFormatReaders();
    installMediaFormatReaders();
    installAdDataReaders();
    installEegReaders();
    installLayoutDocuments();
    // Event ensemble documents open in an ensemble window; A/D detectors make one of their events.
    setDispatcherReader(DispatchRow::eventEnsemble, [](DispatchRequest& q) -> kvStatus {
        q.finalStatus = true;
        return EventEnsembleController::initWithURL(q.path) ? kStatusOK : kStatusError;
    });
    installEventEnsembleWindows();
    installSequenceEnsembles();
    // Event counter recordings open in an off-line counter window.
    setDispatcherReader(DispatchRow::eventCounter, [](DispatchRequest& q) -> kvStatus {
        q.finalStatus = true;
        return TinyEventCounterController::initWithURL(q.path) ? kStatusOK : kStatusError;
    });
    installEventCounterDrops();
    // Correlation files open in a window of stored correlations; one that
    // cannot be read leaves no window.
    setDispatcherReader(DispatchRow::extractedCorrelation, [](DispatchRequest& q) -> kvStatus {
        auto* w = new kv::ExtractedCorrelation();
        const kvStatus st = w->openCorrelationFile(q.path);
        if (st != 0)
            delete w;
        q.finalStatus = st == 0;
        return st;
    });
    // Spike timing files open in a spike timing window.
    setDispatcherReader(DispatchRow::spikeTiming, [](DispatchRequest& q) -> kvStatus {
        q.finalStatus = true;
        return SpikeTimingDialogController::openFile(q.path);
    });
    env.chooseSegmentFiles = [] {
        kv::PanelOptions o;
        o.isOpenPanel = true;
        o.allowsMultipleSelection = true;
        o.message = "Choose files to make segments list.";
        return kv::PanelHost::current().runPanel(o).value_or(std::vector<std::string>());
    };
    // File > Import > "image data as text": one ".txt" file, files only.
    env.chooseTextFile = []() -> std::optional<std::string> {
        kv::PanelOptions o;
        o.isOpenPanel = true;
        o.allowedTypes = {kv::ContentType{"txt", ""}};
        const std::optional<std::vector<std::string>> chosen = kv::PanelHost::current().runPanel(o);
        if (!chosen || chosen->empty())
            return std::nullopt;
        return chosen->front();
    };
    // An imported image opens in its own window, titled with the name its
    // importer gave it ("clipboard", the text file's name), which owns it from
    // then on; one that gets no window is dropped.
    env.showImage = [](std::unique_ptr<SeqImage> image) {
        if (!image)
            return;
        const std::string name = image->title;
        if (image->openImageWindow(true, name.empty() ? nullptr : &name, nullptr, false, 0, true) != 0 ||
            !image->hasController())
            return;
        if (image->window())
            image->window()->show();
        image.release();
    };
    // A correlation curve from text opens in a window of its own, deleted when it closes.
    env.openCorrelationWindow = [](const kv::textimport::CorrelationText& curve, bool fccsUnit) {
        auto* w = new kv::ExtractedCorrelation();
        w->openCurve(curve.lags, curve.values, curve.title, fccsUnit);
    };
    // The segment list reads A/D records and image sequences without windows.
    env.makeSegmentElement = [](int kind) -> std::unique_ptr<ElOp> {
        if (kind == int(kv::segments::FileKind::ad))
            return std::make_unique<AdDialog>();
        if (kind == int(kv::segments::FileKind::image))
            return std::make_unique<SeqImageOfflineHeaderInResource>();
        return nullptr;
    };
    // The free-space warning at launch: the disk of the home folder.
    env.freeDiskBytes = startupDiskFreeBytes;
    env.pumpUntil = [](const std::function<bool()>& done, int ms) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < ms) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            kv::dispatch::drainMainQueue();
        }
    };
    if (options.prepare)
        options.prepare(env);
    auto delegate = std::make_unique<kelv_cocoa>(env);
    runningDelegate = delegate.get();

    // A second start with documents while a copy runs hands them to that copy.
    if (!documents.empty() && kv::instanceBus().otherCopyRunning(applicationIdentifier())) {
        delegate->forwardDocumentsToPrimary(documents);
        QTimer::singleShot(300, &app, &QCoreApplication::quit);
        app.exec();
        runningDelegate = nullptr;
        applicationTerminating = true;
        return 0;
    }
    for (const std::string& d : documents)
        delegate->applicationOpenFile(d);

    setQuitHandler(requestQuit);
    auto askText = [](const std::string& prompt, const std::string& text) {
        return kv::qt::askText(nullptr, QStringLiteral("Kelv Desk"), prompt, text);
    };
    setTextInputDialog([askText](const std::string& text, const std::string& prompt) { return askText(prompt, text); });
    BioImageDialog::askText = askText;
    // The plot menus' and the scale bar's questions ("line width?", "marker size?",
    // "scale bar length? [unit]"), over the graph's own window.
    graph::setTextInputDialog([](const std::string& prompt, const std::string& text, kv::host::Window* window) {
        return kv::qt::askText(window ? kv::qt::widgetOf(window) : nullptr, QStringLiteral("Kelv Desk"), prompt, text);
    });
    // The FLIM histogram's own window appends its picture, as its context menu does.
    LayoutMenu::frontWindowAppender() = []() -> std::function<int()> {
        BioImageUtilDlgFlimView* flim = BioImageUtilDlgFlimView::instance();
        QWidget* front = QApplication::activeWindow();
        if (!flim || !front || !flim->externalFlimView() || flim->externalFlimView()->window() != front)
            return nullptr;
        return [flim] { return flim->flimToLayout(); };
    };
    installWindowMenuBars();
    LastWindowWatch lastWindow;
    app.installEventFilter(&lastWindow);
    FileDropOpener drops([](const std::string& path) {
        if (runningDelegate)
            runningDelegate->applicationOpenFile(path);
    });
    app.installEventFilter(&drops);

    // Ctrl+C and the session's end quit as the menu does: a changed text asks
    // whether to save, and a question nobody answers counts as Don't Save.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalPipe) == 0) {
        std::signal(SIGINT, onSignal);
        std::signal(SIGTERM, onSignal);
    }
    QSocketNotifier signals(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&signals, &QSocketNotifier::activated, [] {
        char c;
        (void)!::read(signalPipe[0], &c, 1);
        finishAndQuit();
    });

    QTimer::singleShot(0, &app, [&] {
        delegate->applicationDidFinishLaunching();
        if (options.afterLaunch)
            options.afterLaunch(*delegate);
    });
    app.exec();
    delegate->applicationWillTerminate();
    applicationTerminating = true;
    runningDelegate = nullptr;
    delegate.reset();
    kv::setInstanceBus(nullptr);
    return 0;
}
