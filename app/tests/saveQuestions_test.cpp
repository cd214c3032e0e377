// The questions about unsaved work are true: a window closed with File > Close
// asks as Quit does, and an image saved with Save As has nothing left to ask
// about and bears the saved file's name.
#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QTest>
#include <QClipboard>
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <fstream>
#include <functional>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "analysis/tracking/qdot/QDotEngine.h"
#include "analysis/tracking/qdot/QDotTracker.h"
#include "app/appMenus.h"
#include "app/kelv_cocoa.h"
#include "app/kelvMain.h"
#include "events/ensemble/EventEnsemble.h"
#include "events/ensemble/EventEnsembleController.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/wincNS.h"
#include "foundation/windowT.h"
#include "formats/imageExportCommands.h"
#include "image/document/BioImage.h"
#include "image/document/BioImageNS.h"
#include "image/document/BioImageUtilDlg.h"
#include "image/document/BioImageUtilPanelNS.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImageOffline.h"
#include "image/tools/DerivedImages.h"
#include "image/tools/ResultImage.h"
#include "layout/LayoutWindow.h"
#include "layout/LayoutWindowController.h"
#include "plot/correlation/ExtractedCorrelation.h"
#include "processing/BioImageFilterParams.h"
#include "processing/BioImageFilterRun.h"
#include "platform/alertHost.h"
#include "platform/panels.h"
#include "platform/status.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/testing/listedWindows.h"

namespace qtt = kv::qt::testing;

namespace {

struct Hosts {
    Hosts()
    {
        qtt::host();
        wincNS::installAsDefaultController();
        PrefStore::setCurrent(&prefs);
        ColorLut::setResourceFolder(KD_SOURCE_DIR "/resources");
        BioImageNS::install();
        kv::HeadlessAlertHost::shared().clear();
    }
    ~Hosts() { PrefStore::setCurrent(nullptr); }
    PrefStore prefs;
};

// An image of each document class in a window of its own, with unsaved changes.
template <class Image>
std::unique_ptr<Image> unsavedImageWindow(const std::string& title)
{
    // A sequence that stays when its window closes, so that the test keeps it.
    std::unique_ptr<Image> image;
    if constexpr (std::is_same_v<Image, BioImage>)
        image = std::make_unique<BioImage>(1);
    else
        image = std::make_unique<Image>(false);
    EXPECT_EQ(image->setupFormat({1, 1}, 1, 40, 30, 1, 2, 1), 0);
    image->displayRanges[0].setDisplayRange(0, 255);
    EXPECT_EQ(image->openImageWindow(true, &title, nullptr, false, -1, false), 0);
    image->saveNeededFlag = true;
    return image;
}

template <class Image>
void closeAsksAndCancelKeepsTheWindow()
{
    Hosts hosts;
    qtt::NewWindowsClosed closed;
    auto& alerts = kv::HeadlessAlertHost::shared();
    std::unique_ptr<Image> image = unsavedImageWindow<Image>("filtered");
    ASSERT_TRUE(image->window() && image->window()->isVisible());

    alerts.pushResponse(kv::kAlertSecondButtonReturn);  // Cancel
    image->requestClose();
    qtt::pumpEvents(20);
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records().back().request.message, "Discard filtered?");
    ASSERT_TRUE(image->window()) << "Cancel keeps the window";
    EXPECT_TRUE(image->window()->isVisible());
    EXPECT_TRUE(image->saveNeededFlag);

    alerts.pushResponse(kv::kAlertFirstButtonReturn);  // Ok
    image->requestClose();
    qtt::pumpEvents(20);
    EXPECT_EQ(alerts.records().size(), 2u);
    EXPECT_FALSE(image->window() && image->window()->isVisible()) << "Ok closes it";
    EXPECT_FALSE(image->saveNeededFlag);

    // Nothing unsaved: no question at all.
    std::unique_ptr<Image> clean = unsavedImageWindow<Image>("clean");
    clean->saveNeededFlag = false;
    clean->requestClose();
    qtt::pumpEvents(20);
    EXPECT_EQ(alerts.records().size(), 2u);
    EXPECT_FALSE(clean->window() && clean->window()->isVisible());
}

} // namespace

TEST(SaveQuestions, CloseAsksAboutAnUnsavedImageAndCancelKeepsIt)
{
    closeAsksAndCancelKeepsTheWindow<BioImage>();
}

TEST(SaveQuestions, CloseAsksAboutAnUnsavedSequenceAndCancelKeepsIt)
{
    closeAsksAndCancelKeepsTheWindow<SeqImageOffline>();
}


// Saved with Save As, as a TIFF or in the program's own format, the image is
// saved: Quit asks nothing, and the window bears the new file's name.
TEST(SaveQuestions, AnImageSavedAsIsNamedAfterItAndAsksNothing)
{
    Hosts hosts;
    qtt::NewWindowsClosed closed;
    kdtest::TempFolder temp;
    BioImageUtilPanelNS::install();
    BioImageUtilPanelNS* panel = BioImageUtilPanelNS::openWindow();
    ASSERT_NE(panel, nullptr);
    struct Row {
        const char* chosen;
        const char* saved;  // the file written, and the window's new name
    };
    for (const Row& r : {Row{"saved copy.tif", "saved copy.tif"}, Row{"saved copy.dts", "saved copy.dts"},
                         Row{"saved copy.dtf", "saved copy.dtf"}, Row{"saved copy", "saved copy.dts"}}) {
        std::unique_ptr<SeqImageOffline> image = unsavedImageWindow<SeqImageOffline>("timelapse_ij.tif");
        BioImageUtilDlg::shared().setUtilPanelImage(image.get(), true);
        ASSERT_EQ(saveImageTo(*image, temp.path(r.chosen)), 0) << r.chosen;
        EXPECT_TRUE(std::filesystem::exists(temp.path(r.saved))) << r.saved;
        EXPECT_FALSE(image->saveNeededFlag) << r.chosen;
        ASSERT_TRUE(image->window());
        EXPECT_NE(image->window()->title().find(r.saved), std::string::npos) << image->window()->title();
        // The tool panel, which shows the image, too.
        EXPECT_EQ(panel->widget()->windowTitle().toStdString(), image->window()->title());
        EXPECT_FALSE(image->refuseQuitApplication()) << r.chosen;
        image->requestClose();
    }
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());

    // An image of the program's own data file, saved as another one, is appended
    // to that file and stays on its own (read back from it): it keeps its name,
    // and nothing is left to ask.
    std::unique_ptr<SeqImageOffline> own = unsavedImageWindow<SeqImageOffline>("untitled");
    ASSERT_EQ(saveImageTo(*own, temp.path("own.dts")), 0);
    own->saveNeededFlag = true;
    ASSERT_EQ(saveImageTo(*own, temp.path("appended.dts")), 0);
    EXPECT_TRUE(std::filesystem::exists(temp.path("appended.dts")));
    EXPECT_TRUE(own->datafile.isSameFile(ElOpFile(temp.path("own.dts"))));
    EXPECT_FALSE(own->saveNeededFlag);
    ASSERT_TRUE(own->window());
    EXPECT_NE(own->window()->title().find("own.dts"), std::string::npos) << own->window()->title();
    EXPECT_FALSE(own->refuseQuitApplication());
    // Its Save As panel offers the own format as one that adds to an existing
    // file, so the panel asks no replace question for it; a TIFF replaces.
    const std::vector<kv::SaveFormat> formats = imageSaveFormats(*own);
    ASSERT_EQ(formats.size(), 2u);
    EXPECT_TRUE(formats[0].appends);
    EXPECT_FALSE(formats[1].appends);
    own->requestClose();
    EXPECT_TRUE(kv::HeadlessAlertHost::shared().records().empty());
}

// Save As onto a file of another kind that carries a data file's extension
// writes nothing to it: the file stays as it was, the user is told, and the
// image stays unsaved, on its own file and under its own name.
TEST(SaveQuestions, SaveAsOntoAFileThatIsNotADataFileLeavesItAndTheImageAsTheyWere)
{
    Hosts hosts;
    qtt::NewWindowsClosed closed;
    kdtest::TempFolder temp;
    const std::string text = "cell\tarea\n1\t42.5\n2\t38.0\n";
    const std::vector<std::uint8_t> notes(text.begin(), text.end());
    for (const char* name : {"results.dtf", "results.dts"}) {
        SCOPED_TRACE(name);
        const std::string path = temp.path(name);
        ASSERT_TRUE(kdtest::writeFileBytes(path, notes));
        std::unique_ptr<SeqImageOffline> image = unsavedImageWindow<SeqImageOffline>("timelapse_ij.tif");
        const std::string datafileBefore = image->datafile.path();
        EXPECT_EQ(saveImageTo(*image, path), 266);
        EXPECT_EQ(lastErrorMessage(), "\"" + std::string(name) +
                                          "\" is not a whole Kelv Desk data file: nothing was added to it. Choose "
                                          "another file name.");
        EXPECT_EQ(kdtest::readFileBytes(path), notes);
        EXPECT_TRUE(image->saveNeededFlag);
        EXPECT_EQ(image->datafile.path(), datafileBefore);
        ASSERT_TRUE(image->window());
        EXPECT_EQ(image->window()->title().find(name), std::string::npos) << image->window()->title();
        image->saveNeededFlag = false;
        image->requestClose();
    }
}

namespace {

// The one visible top-level window opened since before was taken.
QWidget* openedSince(const QWidgetList& before)
{
    QWidget* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !before.contains(w)) {
            EXPECT_EQ(found, nullptr) << "one window opens";
            found = w;
        }
    return found;
}

// Each kind of document the program makes without a file: how a user makes it,
// and the question its Close and Quit ask.
struct DocumentKind {
    const char* kind;
    std::string question;
    std::function<void()> make;
};

} // namespace

// A result opened without a title is asked about by a name, not as "Discard ?".
TEST(SaveQuestions, AnUntitledResultIsAskedAboutAsUntitled)
{
    Hosts hosts;
    qtt::NewWindowsClosed closed;
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.clear();
    const QWidgetList before = QApplication::topLevelWidgets();
    std::unique_ptr<SeqImageOffline> image = unsavedImageWindow<SeqImageOffline>("");
    QPointer<QWidget> window = openedSince(before);
    ASSERT_TRUE(window);
    alerts.pushResponse(kAlertCancelReturn);
    window->close();
    qtt::pumpEvents(20);
    ASSERT_EQ(alerts.records().size(), 1u);
    EXPECT_EQ(alerts.records()[0].request.message, "Discard untitled?");
    EXPECT_TRUE(window && window->isVisible()) << "Cancel keeps it";
    image->saveNeededFlag = false;
}

// One rule for every kind of document: one never saved, or changed since it
// was saved, asks at Close and at Quit, once, with Don't Save, Cancel and
// Save; Cancel keeps it (and the program running), Don't Save lets it go.
// Saved, unchanged images ask nothing.
TEST(SaveQuestions, EveryDocumentNeverSavedAsksAtCloseAndAtQuitOnce)
{
    Hosts hosts;
    qtt::NewWindowsClosed closed;
    kdtest::TempFolder temp;
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);
    installLayoutDocuments();

    // The importers' images and correlation curves open as the program opens
    // them, each owned by its window.
    kelv_cocoa::Environment env;
    env.withWindows = false;
    env.showImage = [&](std::unique_ptr<SeqImage> image) {
        ASSERT_EQ(image->openImageWindow(true, nullptr, nullptr, false, 0, true), 0);
        image->window()->show();
        (void)image.release();
    };
    env.openCorrelationWindow = [](const kv::textimport::CorrelationText& curve, bool fccsUnit) {
        auto* w = new kv::ExtractedCorrelation();
        w->openCurve(curve.lags, curve.values, curve.title, fccsUnit);
    };
    const std::string textImage = temp.path("cells.txt");
    std::ofstream(textImage) << "2,2,1 1,0,1,\nu,u,ms\n1,2,3,4,\n";
    env.chooseTextFile = [&] { return std::optional<std::string>(textImage); };
    kelv_cocoa app(env);

    // The source of the filter and of the tracking: an image as read from a file, unchanged.
    std::unique_ptr<SeqImageOffline> source = unsavedImageWindow<SeqImageOffline>("cell.tif");
    source->saveNeededFlag = false;
    std::unique_ptr<SeqImageOffline> tracked = unsavedImageWindow<SeqImageOffline>("spots.tif");
    tracked->saveNeededFlag = false;
    for (std::int64_t f = 0; f < tracked->frameCount(); ++f)
        static_cast<std::uint8_t*>(tracked->frameData(f, 0, 0, -1))[15 * 40 + 20] = 250;

    const std::vector<DocumentKind> kinds = {
        {"an image from the clipboard", "Discard clipboard?",
         [&] {
             QImage picture(8, 6, QImage::Format_RGB32);
             picture.fill(Qt::red);
             QGuiApplication::clipboard()->setImage(picture);
             app.newImageFromClipboard();
         }},
        {"an image from image data as text", "Discard cells.txt?", [&] { app.importImageAsText(); }},
        {"a filter result of an unchanged image", "Discard  filter smooth?",
         [&] {
             ASSERT_EQ(runFilter(*source, BioImageFilterParams::defaultParam(), nullptr, nullptr), 0);
         }},
        {"a correlation curve from the clipboard", "Discard untitled?",
         [&] {
             QGuiApplication::clipboard()->setText("1e-6 1.5\n2e-6 1.4\n4e-6 1.2\n8e-6 1.1\n");
             app.importAutocorrelationAsText();
         }},
        {"an event ensemble", "Content is not saved. Save?",
         [&] {
             auto* c = new EventEnsembleController;
             c->ensemble()->isDirty = true;
             c->window()->show();
         }},
        {"a layout made by To Layout", "Content of Layout is discarded.",
         [&] {
             LayoutWindowT* g = generalLayoutWindow();
             ASSERT_NE(g, nullptr);
             g->document->addBoxAt({50, 50});
             g->setVisible(true);
         }},
    };
    const std::vector<std::string> buttons = {"Don't Save", "Cancel", "Save"};
    // Each kind on its own: one that fails leaves the others to be checked.
    auto closeAndQuit = [&](const DocumentKind& k) {
        const QWidgetList before = QApplication::topLevelWidgets();
        k.make();
        qtt::pumpEvents(20);
        QPointer<QWidget> window = openedSince(before);
        ASSERT_TRUE(window);
        alerts.clear();

        // Close: the close button asks once; Cancel keeps the window.
        alerts.pushResponse(kAlertCancelReturn);
        window->close();
        qtt::pumpEvents(20);
        ASSERT_EQ(alerts.records().size(), 1u);
        EXPECT_EQ(alerts.records()[0].request.message, k.question);
        EXPECT_EQ(alerts.records()[0].request.buttons, buttons);
        ASSERT_TRUE(window && window->isVisible()) << "Cancel keeps the window";

        // Quit: the same question, once; Cancel keeps the program running.
        alerts.pushResponse(kAlertCancelReturn);
        EXPECT_FALSE(app.applicationShouldTerminate());
        ASSERT_EQ(alerts.records().size(), 2u);
        EXPECT_EQ(alerts.records()[1].request.message, k.question);
        ASSERT_TRUE(window && window->isVisible());
        // Don't Save: the quit goes on.
        alerts.pushResponse(kAlertDontSaveReturn);
        EXPECT_TRUE(app.applicationShouldTerminate());
        EXPECT_EQ(alerts.records().size(), 3u);
        // Don't Save at Close lets the window go.
        alerts.pushResponse(kAlertDontSaveReturn);
        window->close();
        qtt::pumpEvents(20);
        EXPECT_FALSE(window && window->isVisible());
    };
    for (const DocumentKind& k : kinds) {
        SCOPED_TRACE(k.kind);
        closeAndQuit(k);
    }

    // Save: the image's own Save and its panel. Cancelled there, the image stays
    // open; saved, it goes.
    installImageExportCommands();
    kv::ScriptedPanelHost panels;
    kv::PanelHost* previousPanels = kv::PanelHost::setCurrent(&panels);
    {
        const QWidgetList before = QApplication::topLevelWidgets();
        QImage picture(8, 6, QImage::Format_RGB32);
        picture.fill(Qt::blue);
        QGuiApplication::clipboard()->setImage(picture);
        app.newImageFromClipboard();
        qtt::pumpEvents(20);
        QPointer<QWidget> window = openedSince(before);
        ASSERT_TRUE(window);
        alerts.clear();
        alerts.pushResponse(kAlertSaveReturn);
        panels.cancel();
        window->close();
        qtt::pumpEvents(20);
        EXPECT_TRUE(window && window->isVisible()) << "a save not made keeps the image";
        alerts.pushResponse(kAlertSaveReturn);
        panels.choose(temp.path("pasted.tif"));
        window->close();
        qtt::pumpEvents(20);
        EXPECT_TRUE(std::filesystem::exists(temp.path("pasted.tif")));
        EXPECT_FALSE(window && window->isVisible());
        EXPECT_EQ(alerts.records().size(), 2u);
    }
    kv::PanelHost::setCurrent(previousPanels);

    // QDot tracks are saved with their image: a tracked image asks, at Close and Quit alike.
    alerts.clear();
    EXPECT_TRUE(app.applicationShouldTerminate()) << "unchanged images ask nothing";
    EXPECT_TRUE(alerts.records().empty());
    QDotTrackerT result(tracked.get());
    QDotEngineT engine;
    ASSERT_EQ(engine.track(*tracked, result), 0);
    alerts.pushResponse(kAlertCancelReturn);
    EXPECT_FALSE(app.applicationShouldTerminate());
    alerts.pushResponse(kAlertCancelReturn);
    tracked->requestClose();
    ASSERT_EQ(alerts.records().size(), 2u);
    EXPECT_EQ(alerts.records()[0].request.message, "Discard spots.tif?");
    EXPECT_EQ(alerts.records()[1].request.message, "Discard spots.tif?");
    EXPECT_TRUE(tracked->window() && tracked->window()->isVisible());
    tracked->saveNeededFlag = false;
    alerts.setEcho(true);
}

// Every window whose work exists nowhere else asks on every road the same way:
// Close and Quit with Don't Save, Cancel and Save; a request to end that no
// one made in the program (a signal, the session's end) with Don't Save and
// Save, answered Don't Save when no one answers in time. Made windows: an
// image changed since it was read, a reversed copy of an image read from a
// file (it carries that file's name), the general layout and a changed layout file.
TEST(SaveQuestions, ChangedImagesDerivedCopiesAndLayoutsAskOnEveryRoad)
{
    Hosts hosts;
    qtt::NewWindowsClosed closed;
    kdtest::TempFolder temp;
    auto& alerts = kv::HeadlessAlertHost::shared();
    alerts.setEcho(false);
    installLayoutDocuments();
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa app(env);
    std::unique_ptr<SeqImageOffline> source = unsavedImageWindow<SeqImageOffline>("zproj.tif");
    source->datafile = ElOpFile(temp.path("zproj.tif"));
    source->saveNeededFlag = false;

    struct Kind {
        const char* what;
        std::string question;
        std::function<QWidget*()> make;  // the window, with its unsaved work
        bool quitRoad = true;            // the layout file's own Quit question is its window's test's
    };
    std::unique_ptr<SeqImageOffline> changed;
    const std::vector<Kind> kinds = {
        {"a changed image", "Discard cells.tif?",
         [&]() -> QWidget* {
             changed = unsavedImageWindow<SeqImageOffline>("cells.tif");
             return changed->window() ? static_cast<kv::qt::QtWindow*>(changed->window())->widget() : nullptr;
         }},
        {"the reversed copy", "Discard zproj.tif rev?",
         [&]() -> QWidget* {
             const QWidgetList before = QApplication::topLevelWidgets();
             EXPECT_EQ(createReversedImage(*source), 0);
             qtt::pumpEvents(20);
             return openedSince(before);
         }},
        {"the general layout", "Content of Layout is discarded.",
         [&]() -> QWidget* {
             const QWidgetList before = QApplication::topLevelWidgets();
             LayoutWindowT* g = generalLayoutWindow();
             EXPECT_NE(g, nullptr);
             g->document->addBoxAt({50, 50});
             g->setVisible(true);
             qtt::pumpEvents(20);
             return openedSince(before);
         }},
        {"a changed layout file", "This layout has been modified. Save it?",
         [&]() -> QWidget* {
             const QWidgetList before = QApplication::topLevelWidgets();
             auto* w = new KVLayoutFile;
             EXPECT_TRUE(w->construct());
             w->document->addBoxAt({50, 50});
             w->setVisible(true);
             qtt::pumpEvents(20);
             return openedSince(before);
         },
         false},
    };
    // Quit: each kind on its own (one that fails leaves the others to be checked).
    auto quit = [&](const Kind& k, QPointer<QWidget>& window) {
        ASSERT_TRUE(window);
        alerts.clear();
        // Cancel keeps the program and the window; the question is the close's.
        alerts.pushResponse(kAlertCancelReturn);
        EXPECT_FALSE(app.applicationShouldTerminate());
        ASSERT_EQ(alerts.records().size(), 1u);
        EXPECT_EQ(alerts.records()[0].request.message, k.question);
        EXPECT_EQ(alerts.records()[0].request.buttons, (std::vector<std::string>{"Don't Save", "Cancel", "Save"}));
        EXPECT_TRUE(window && window->isVisible());
        // Don't Save at Close lets it go.
        alerts.clear();
        alerts.pushResponse(kAlertDontSaveReturn);
        window->close();
        qtt::pumpEvents(20);
        EXPECT_FALSE(window && window->isVisible());
        EXPECT_EQ(alerts.records().size(), 1u);
    };
    for (const Kind& k : kinds) {
        if (!k.quitRoad)
            continue;
        SCOPED_TRACE(std::string(k.what) + ", Quit");
        QPointer<QWidget> window = k.make();
        quit(k, window);
        // A case that failed leaves nothing open for the next.
        for (int i = 0; window && window->isVisible() && i < 3; ++i) {
            alerts.pushResponse(kAlertDontSaveReturn);
            window->close();
            qtt::pumpEvents(20);
        }
    }

    // A request to end (SIGTERM ends the run as this does): every window asks
    // once, with Don't Save and Save and a time to answer; unanswered, Don't Save.
    std::vector<QPointer<QWidget>> windows;
    for (const Kind& k : kinds)
        windows.emplace_back(k.make());
    alerts.clear();
    // The layout's own question (with Cancel, waiting for ever) is not the one asked here.
    LayoutWindowController::alertForTests = [](const std::string& message) {
        ADD_FAILURE() << "the layout asked its own question: " << message;
        return 1002L;
    };
    app.applicationWillTerminate();
    LayoutWindowController::alertForTests = nullptr;
    applicationTerminating = false;
    std::vector<kv::HeadlessAlertHost::Record> asked = alerts.records();
    for (const Kind& k : kinds) {
        SCOPED_TRACE(std::string(k.what) + ", terminate");
        const auto q = std::find_if(asked.begin(), asked.end(),
                                    [&](const auto& r) { return r.request.message == k.question; });
        ASSERT_NE(q, asked.end()) << "asked";
        EXPECT_EQ(q->request.buttons, (std::vector<std::string>{"Don't Save", "Save"}));
        EXPECT_GT(q->request.answerWithin, 0);
        EXPECT_EQ(std::count_if(asked.begin(), asked.end(),
                                [&](const auto& r) { return r.request.message == k.question; }),
                  1)
            << "once";
    }
    // The run would end here: the windows go.
    for (QPointer<QWidget>& w : windows)
        for (int i = 0; w && w->isVisible() && i < 3; ++i) {
            alerts.pushResponse(kAlertDontSaveReturn);
            w->close();
            qtt::pumpEvents(20);
        }
    source->saveNeededFlag = false;
    alerts.setEcho(true);
}

// A question at the quit whose answer closes other windows (an image's Don't
// Save closes its plots, a press on the question closes the about panel)
// leaves the quit's walk on the windows still open: a closed window is never
// reached, whether the host tells that its list changed or not, and the
// windows after it are still asked.
TEST(SaveQuestions, AQuitQuestionThatClosesLaterWindowsNeverReachesThem)
{
    // A window closed by the test stays in memory: reaching it again is seen.
    struct ListedWindow : kdtest::ListedWindow {
        bool closed = false;
        bool* reachedClosed = nullptr;
        kv::host::WindowOwner* owner() const override
        {
            if (closed)
                *reachedClosed = true;  // a freed window's memory, in the program
            return o;
        }
    };
    struct Controller : windowControllerT {
        kv::host::Window* w = nullptr;
        kv::host::Window* window() override { return w; }
    };
    struct AskingWindow : windowT {
        std::function<bool()> ask;
        int asked = 0;
        bool refuseQuitApplication() override
        {
            ++asked;
            return ask ? ask() : false;
        }
    };
    Hosts hosts;
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa app(env);
    for (const bool counted : {true, false}) {
        SCOPED_TRACE(counted ? "a host that counts its windows" : "a host that cannot tell");
        bool reachedClosed = false;
        kdtest::ListedWindowsHost h;
        h.version = counted ? std::optional<std::uint64_t>(1) : std::nullopt;
        std::vector<std::unique_ptr<ListedWindow>> windows;
        std::vector<std::unique_ptr<AskingWindow>> cores;
        std::vector<std::unique_ptr<Controller>> controllers;
        for (int i = 0; i < 4; ++i) {
            windows.push_back(std::make_unique<ListedWindow>());
            cores.push_back(std::make_unique<AskingWindow>());
            controllers.push_back(std::make_unique<Controller>());
            controllers.back()->w = windows.back().get();
            controllers.back()->setWindowt(cores.back().get());
            windows.back()->setOwner(controllers.back().get());
            windows.back()->reachedClosed = &reachedClosed;
            h.list.push_back(windows.back().get());
        }
        // The first window's question is answered Don't Save, which closes the
        // second and third (its plots).
        cores[0]->ask = [&] {
            for (int i : {1, 2}) {
                windows[std::size_t(i)]->closed = true;
                h.list.erase(std::find(h.list.begin(), h.list.end(), windows[std::size_t(i)].get()));
            }
            if (h.version)
                ++*h.version;
            return false;
        };
        kv::host::Host* previous = kv::host::host();
        kv::host::setHost(&h);
        const bool quits = app.applicationShouldTerminate();
        kv::host::setHost(previous);
        EXPECT_TRUE(quits);
        EXPECT_FALSE(reachedClosed) << "a window closed by an earlier answer was reached";
        EXPECT_EQ(cores[1]->asked + cores[2]->asked, 0);
        EXPECT_EQ(cores[3]->asked, 1);
        for (auto& c : controllers)
            c->setWindowt(nullptr);
    }
}

// The event ensemble window answers the File menu's Save and "Save as..." and
// their keys, the keys the menu shows: saved once, it saves under another name.
TEST(SaveQuestions, AnEventEnsembleIsSavedAndSavedUnderAnotherNameByTheFileMenusKeys)
{
    Hosts hosts;
    qtt::NewWindowsClosed closed;
    kdtest::TempFolder temp;
    kv::HeadlessAlertHost::shared().setEcho(false);
    buildApplicationMenus();
    kelv_cocoa::Environment env;
    env.withWindows = false;
    kelv_cocoa app(env);
    kdtest::KeptValue keptPanel(EventEnsembleController::savePanel());
    std::vector<std::string> answers{temp.path("first.events"), temp.path("second.events")};
    int asked = 0;
    EventEnsembleController::savePanel() = [&](EventEnsembleController&) {
        return asked < int(answers.size()) ? answers[std::size_t(asked++)] : std::string();
    };
    auto* c = new EventEnsembleController;
    c->window()->show();
    c->window()->activateWindow();
    QApplication::setActiveWindow(c->window());
    qtt::pumpEvents(20);
    if (QApplication::activeWindow() != c->window())
        GTEST_SKIP() << "the offscreen platform did not activate the window";

    QTest::keyClick(c->window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    qtt::pumpEvents(5);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(std::filesystem::exists(answers[0]));
    EXPECT_EQ(c->url(), answers[0]);
    // Save writes the same file again without asking; "Save as..." asks for another.
    std::filesystem::remove(answers[0]);
    QTest::keyClick(c->window(), Qt::Key_S, Qt::ControlModifier);
    qtt::pumpEvents(5);
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(std::filesystem::exists(answers[0]));
    QTest::keyClick(c->window(), Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    qtt::pumpEvents(5);
    EXPECT_EQ(asked, 2);
    EXPECT_TRUE(std::filesystem::exists(answers[1]));
    EXPECT_EQ(c->url(), answers[1]);
    c->ensemble()->isDirty = false;
    c->window()->close();
    qtt::pumpEvents(5);
}
