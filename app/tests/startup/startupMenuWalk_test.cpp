// The program's real start-up, offscreen, with a time-lapse open in its image
// window and a ROI on it: every item of every menu of the menu bar and of the
// image's context menu is opened as the user opens it and every enabled item
// is chosen. Each choice must show for itself: a window or dialog, an alert,
// a file panel, the clipboard, the log, a check mark, a change of the image,
// or be named below with what it does that none of these shows. Dialogs are
// answered with their Cancel button (or Escape, or their close button).
// An item that shows a submenu carries no key: its key would do nothing.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QElapsedTimer>
#include <QMenu>
#include <QPointer>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/appMenus.h"
#include "app/kelvMain.h"
#include "app/kelv_cocoa.h"
#include "app/tests/openedWindows.h"
#include "formats/tests/tiffTestSupport.h"
#include "foundation/LogWindow.h"
#include "image/document/BioImageView.h"
#include "image/sequence/Roi.h"
#include "image/sequence/SeqImage.h"
#include "platform/alertHost.h"
#include "platform/byteOrder.h"
#include "platform/dispatch.h"
#include "platform/host.h"
#include "platform/panels.h"
#include "platform/qt/qtHost.h"
#include "platform/testing/kdtest.h"

namespace {

// Items whose choice none of the signs above shows, each with what it does.
// A path is the menu titles down to the item, joined by " > ".
const std::map<std::string, std::string>& quietItems()
{
    static const std::map<std::string, std::string> all{
        {"Kelv Desk > About Kelv Desk", "the about panel, which the launch already shows"},
        {"File > New > from Clipboard", "nothing on the clipboard is a picture: no image to open"},
        {"File > Update Preference file", "writes the preferences back to their file"},
        {"Window > Minimize", "minimises the window: the offscreen platform has no minimised state"},
        {"Window > Log", "brings the log window, already shown, to the front"},
        {"Window > lapse.tif", "brings the walked image window, already in front, to the front"},
        {"Edit > Copy Special > LUT (color Look Up Table)",
         "no command yet: the colour table's picture is not built, nothing is copied"},
        {"Edit > Paste Special", "applies the last copied image's settings: copied from this image, nothing changes"},
        {"Edit > Log", "writes the image's text to the log window"},
        {"Layout > append image and plots to Layout as a page", "adds a page to the front layout, already shown"},
        {"ImageOption(each image) > ROI > find active ROI", "flashes the active ROI in the image window"},
        {"image context > find active ROI", "flashes the active ROI in the image window"},
        {"image context > expand this ROI to full frame",
         "the ROI under the pointer takes the whole frame: the ROI the walk draws again is already whole"},
    };
    return all;
}

// Items not chosen: they end the walk's own surroundings.
const std::map<std::string, std::string>& notChosen()
{
    static const std::map<std::string, std::string> all{
        {"Kelv Desk > Quit Kelv Desk", "ends the program (the launch test quits)"},
        {"File > Quit", "ends the program (the launch test quits)"},
        {"File > Close", "closes the walked image window (the close tests close windows)"},
        {"File > Export > to ImageJ", "starts ImageJ, a program of its own, with the image (the ImageJ tests)"},
        {"image context > Export > to ImageJ", "starts ImageJ, a program of its own, with the image (the ImageJ tests)"},
        {"Edit > Undo", "the undo of the text field that has the keyboard: enabled only while that field holds an "
                        "edit, which depends on where the focus lands, not on the program"},
        {"Edit > Redo", "the redo of the text field that has the keyboard, as Undo"},
        {"image context > Scale...", "its scale-bar sheet from the context menu is left waiting offscreen; the option "
                                     "menu's Scale... is walked"},
        {"ImageOption(each image) > 3D > *", "3-D views draw with OpenGL, which the offscreen platform lacks (the GL tests)"},
        {"image context > 3D > *", "3-D views draw with OpenGL, which the offscreen platform lacks (the GL tests)"},
    };
    return all;
}

bool skipped(const std::string& path)
{
    for (const auto& [p, why] : notChosen())
        if (p == path || (p.back() == '*' && path.rfind(p.substr(0, p.size() - 1), 0) == 0))
            return true;
    return false;
}

void pump(int rounds = 5)
{
    for (int i = 0; i < rounds; ++i) {
        QCoreApplication::processEvents();
        kv::dispatch::drainMainQueue();
    }
}

void writeTimeLapse(const std::string& path)
{
    constexpr int w = 48, h = 32, frames = 4;
    TiffBuilder b;
    std::uint32_t next = 4;
    for (int f = 0; f < frames; ++f) {
        std::vector<unsigned char> pixels;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                kv::appendLE16(pixels, std::uint16_t(100 * f + 3 * x + y));
        const std::uint32_t at = b.addData(pixels);
        next = b.addDirectory({TiffBuilder::longTag(256, w), TiffBuilder::longTag(257, h),
                               TiffBuilder::shortTag(258, 16), TiffBuilder::shortTag(259, 1),
                               TiffBuilder::shortTag(262, 1), TiffBuilder::longTag(273, at),
                               TiffBuilder::shortTag(277, 1), TiffBuilder::longTag(278, h),
                               TiffBuilder::longTag(279, std::uint32_t(pixels.size())),
                               TiffBuilder::asciiTag(306, "2024:05:01 10:00:0" + std::to_string(f))},
                              next);
    }
    ASSERT_TRUE(kdtest::writeFileBytes(path, b.bytes));
}

// Answers every modal dialog that comes up while an item runs, as a user
// would who does not want it: Cancel, else Escape, else the close button.
class DialogAnswerer {
public:
    DialogAnswerer()
    {
        timer_.setInterval(20);
        QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
        timer_.start();
    }
    int dialogsSeen() const { return seen_; }
    // While the program quits, questions are answered with OK (discard what the walk made).
    bool okFirst = false;
    // The windows there before the item: any other that shows is its dialog.
    void setBaseline(std::set<QWidget*> windows) { baseline_ = std::move(windows); }

private:
    QWidget* dialog() const
    {
        if (QWidget* w = QApplication::activePopupWidget())
            return w;
        if (QWidget* w = QApplication::activeModalWidget())
            return w;
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !baseline_.count(w) && !qobject_cast<QMenu*>(w))
                return w;
        return nullptr;
    }
    void answer()
    {
        QWidget* w = dialog();
        if (!w) {
            last_ = nullptr;
            return;
        }
        if (w != last_) {
            ++seen_;
            last_ = w;
            tries_ = 0;
        }
        ++tries_;
        if (qobject_cast<QMenu*>(w)) {
            w->close();
            return;
        }
        auto button = [w](const char* text, long tag) -> QAbstractButton* {
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                if (b->isVisible() && b->isEnabled() &&
                    (b->text().remove('&').compare(text, Qt::CaseInsensitive) == 0 ||
                     b->property("tag").toLongLong() == tag))
                    return b;
            return nullptr;
        };
        if (tries_ > 60) {
            // A window that takes none of these: out of the way.
            baseline_.insert(w);
            return;
        }
        // A dialog may show before its modal loop runs: Cancel is pressed on every tick.
        if (QAbstractButton* ok = okFirst ? button("OK", 1) : nullptr) {
            ok->click();
        } else if (QAbstractButton* cancel = button("Cancel", 2)) {
            cancel->click();
        } else if (tries_ < 5) {
            QWidget* to = w->focusWidget() ? w->focusWidget() : w;
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(to, &press);
            QApplication::sendEvent(to, &release);
        } else if (w != QApplication::activeModalWidget() && w != QApplication::activePopupWidget()) {
            // A window of the item's that is no dialog (a preview, a plot): left to the item.
            baseline_.insert(w);
        } else if (tries_ < 30) {
            w->close();
        } else if (QAbstractButton* ok = button("OK", 1)) {
            ok->click();  // a dialog without Cancel ends with OK
        }
    }
    QTimer timer_;
    QPointer<QWidget> last_;
    std::set<QWidget*> baseline_;
    int tries_ = 0, seen_ = 0;
};

// What a user sees change when an item is chosen.
struct Signs {
    std::size_t alerts = 0;
    int beeps = 0;
    std::size_t panels = 0;
    int clipboard = 0;
    int dialogs = 0;
    std::set<QWidget*> windows;
    std::string image;
};

std::set<QWidget*> visibleWindows()
{
    std::set<QWidget*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && !qobject_cast<QMenu*>(w))
            out.insert(w);
    return out;
}

// Each ROI's kind and bounds at the current frame, in order.
std::string rois(SeqImage& s)
{
    std::string out;
    for (std::int64_t i = 0; i < s.rois().count(); ++i) {
        const rectT<int> b = roiBoundsAtFrame(s.roiSet, std::int32_t(i), s.currentFrame);
        out += " [" + std::to_string(int(s.rois().at(i)->isPolygon())) + " " + std::to_string(b.o.x) + " " +
               std::to_string(b.o.y) + " " + std::to_string(b.s.x) + " " + std::to_string(b.s.y) + "]";
    }
    return out;
}

std::string imageState(SeqImage* s)
{
    if (!s)
        return "gone";
    kv::host::Window* w = s->window();
    return std::to_string(s->zoomPercent) + " " + std::to_string(s->currentFrame) + " " +
           std::to_string(s->rois().count()) + " " + std::to_string(s->displayMode()) + " " +
           std::to_string(s->aspectPercent) + " " + (w ? w->title() : std::string("-")) + " " +
           std::to_string(s->dependants.size()) + " " + std::to_string(int(s->isModified())) + rois(*s);
}

struct Walk {
    kelv_cocoa& delegate;
    SeqImage* image = nullptr;
    QWidget* imageWindow = nullptr;
    kv::ScriptedPanelHost& panels;
    DialogAnswerer& answerer;
    int clipboardChanges = 0;
    std::vector<std::string> silent, keyedSubmenus;
    std::map<std::string, std::string> chosen;  // path: the sign it showed
    int items = 0;
    QElapsedTimer clock;

    Signs signs()
    {
        Signs s;
        s.alerts = kv::HeadlessAlertHost::shared().records().size();
        s.beeps = kv::HeadlessAlertHost::shared().beeps();
        if (auto* h = dynamic_cast<kv::qt::QtHost*>(kv::host::host()))
            s.beeps += h->beepCount();
        s.panels = panels.seen().size();
        s.clipboard = clipboardChanges;
        s.dialogs = answerer.dialogsSeen();
        s.windows = visibleWindows();
        s.image = imageState(image);
        return s;
    }

    // Brings the image window to the front again and closes what the last item left open.
    void restore(const std::set<QWidget*>& before)
    {
        // The ROI items need a ROI: one is drawn again when an item took them all.
        if (image && image->rois().count() == 0)
            image->addRectRoi(rectT<double>(4, 4, 12, 10));
        for (QWidget* w : visibleWindows())
            if (!before.count(w) && w != imageWindow)
                w->close();
        pump();
        if (imageWindow) {
            imageWindow->show();
            imageWindow->activateWindow();
        }
        pump();
    }

    void open(kv::host::Menu* m)
    {
        if (auto* q = dynamic_cast<kv::qt::QtMenu*>(m))
            Q_EMIT q->qmenu()->aboutToShow();
        else if (m && m->delegate())
            m->delegate()->menuNeedsUpdate(m);
    }

    // The menu at a path of titles, found afresh (menus are rebuilt as windows
    // come and go): the first title names a menu of the bar or "image context".
    std::function<kv::host::Menu*(const std::string&)> root;
    kv::host::Menu* resolve(const std::vector<std::string>& path)
    {
        kv::host::Menu* m = root(path.front());
        for (std::size_t i = 1; m && i < path.size(); ++i) {
            open(m);
            kv::host::Menu* next = nullptr;
            for (int k = 0; k < m->itemCount() && !next; ++k)
                if (!m->item(k)->isSeparator() && m->item(k)->title() == path[i])
                    next = m->item(k)->submenu();
            m = next;
        }
        return m;
    }

    static std::string joinedPath(const std::vector<std::string>& path)
    {
        std::string s;
        for (const std::string& t : path)
            s += (s.empty() ? "" : " > ") + t;
        return s;
    }

    void walk(const std::vector<std::string>& path)
    {
        kv::host::Menu* m = resolve(path);
        if (!m || path.size() > 5 || clock.elapsed() > 150000)
            return;
        open(m);
        // The menu's titles as it first opens: each is looked up again before it is chosen.
        std::vector<std::string> titles;
        for (int i = 0; i < m->itemCount(); ++i)
            titles.push_back(m->item(i)->isSeparator() ? std::string() : m->item(i)->title());
        std::set<std::string> done;
        for (const std::string& title : titles) {
            if (title.empty() || !done.insert(title).second)
                continue;
            m = resolve(path);
            if (!m)
                return;
            open(m);
            kv::host::MenuItem* item = nullptr;
            for (int i = 0; i < m->itemCount() && !item; ++i)
                if (!m->item(i)->isSeparator() && m->item(i)->title() == title)
                    item = m->item(i);
            if (!item)
                continue;
            std::vector<std::string> below = path;
            below.push_back(title);
            const std::string here = joinedPath(below);
            if (item->submenu()) {
                if (!item->keyEquivalent().empty())
                    keyedSubmenus.push_back(here + " (" + item->keyEquivalent() + ")");
                walk(below);
                continue;
            }
            if (!item->isEnabled() || skipped(here))
                continue;
            choose(item, here, path);
        }
    }

    void choose(kv::host::MenuItem* item, const std::string& here, const std::vector<std::string>& path)
    {
        auto* q = dynamic_cast<kv::qt::QtMenuItem*>(item);
        if (!q)
            return;
        ++items;
        const bool wasChecked = item->isChecked();
        const std::string title = item->title();
        theLogWindow().markAppended();
        if (std::getenv("KD_MENU_WALK_TRACE"))
            std::fprintf(stderr, "walk %lld: %s\n", (long long)clock.elapsed(), here.c_str());
        const Signs before = signs();
        answerer.setBaseline(before.windows);
        q->action_()->trigger();
        pump(10);
        const Signs after = signs();
        std::string sign;
        if (after.alerts != before.alerts || after.beeps != before.beeps)
            sign = "alert";
        else if (after.panels != before.panels)
            sign = "panel";
        else if (after.dialogs != before.dialogs)
            sign = "dialog";
        else if (after.windows != before.windows)
            sign = "window";
        else if (after.clipboard != before.clipboard)
            sign = "clipboard";
        else if (!theLogWindow().appendedSinceMark().empty())
            sign = "log";
        else if (after.image != before.image)
            sign = "image";
        if (sign.empty()) {
            // A check mark that turns: seen when the menu opens again.
            if (kv::host::Menu* again = resolve(path)) {
                open(again);
                for (int i = 0; i < again->itemCount(); ++i)
                    if (again->item(i)->title() == title && again->item(i)->isChecked() != wasChecked)
                        sign = "check";
            }
        }
        // The Help menu's pages open in the desktop's browser, which offscreen runs have none of.
        if (sign.empty() && here.rfind("Help > ", 0) == 0)
            sign = "manual page";
        if (sign.empty() && !quietItems().count(here))
            silent.push_back(here);
        chosen[here] = sign;
        restore(before.windows);
    }
};

}  // namespace

TEST(StartUpMenuWalk, EveryEnabledItemOfEveryMenuShowsWhatItDid)
{
    kdtest::TempFolder temp;
    const std::string lapse = temp.path("lapse.tif");
    writeTimeLapse(lapse);
    kv::ScriptedPanelHost panels;
    std::unique_ptr<DialogAnswerer> answerer;  // lives on while the program quits
    bool launched = false;
    KelvMainOptions o;
    o.prepare = [](kelv_cocoa::Environment&) { kv::AlertHost::setCurrent(&kv::HeadlessAlertHost::shared()); };
    o.afterLaunch = [&](kelv_cocoa& d) {
        launched = true;
        struct QuitAfterwards {
            std::unique_ptr<DialogAnswerer>& answerer;
            ~QuitAfterwards()
            {
                if (answerer)
                    answerer->okFirst = true;
                QTimer::singleShot(0, [] { requestQuit(); });
            }
        } quit{answerer};
        kv::PanelHost::setCurrent(&panels);
        const std::set<windowT*> before;  // the time-lapse named on the command line opens at launch
        kv::host::Menu* bar = mainMenu();
        ASSERT_NE(bar, nullptr);
        answerer = std::make_unique<DialogAnswerer>();
        Walk walk{d, nullptr, nullptr, panels, *answerer};
        walk.clock.start();
        for (int i = 0; i < 200 && !newImage(before); ++i)
            pump();
        auto* seq = dynamic_cast<SeqImage*>(newImage(before));
        ASSERT_NE(seq, nullptr) << "the time-lapse opened in an image window (panels asked: " << panels.seen().size()
                                << ", a new image: " << (newImage(before) != nullptr) << ")";
        ASSERT_EQ(seq->addRectRoi(rectT<double>(4, 4, 12, 10)), 0);
        auto* top = dynamic_cast<kv::qt::QtWindow*>(seq->window());
        ASSERT_NE(top, nullptr);
        walk.image = seq;
        walk.imageWindow = top->widget();
        QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, [&walk] { ++walk.clipboardChanges; });
        walk.restore(visibleWindows());

        // The menu bar, menu by menu.
        std::vector<std::string> menus;
        for (int i = 0; i < bar->itemCount(); ++i)
            menus.push_back(bar->item(i)->title());
        walk.root = [&](const std::string& title) -> kv::host::Menu* {
            if (title == "image context") {
                auto* viewWidget = dynamic_cast<QWidget*>(seq->imageViewCore);
                kv::qt::QtView* view = viewWidget ? kv::qt::QtView::of(viewWidget) : nullptr;
                if (!view)
                    return nullptr;
                // Opened over the ROI.
                const double z = seq->zoomPercent / 100.0;
                QCursor::setPos(viewWidget->mapToGlobal(QPoint(int(8 * z), int(8 * z))));
                return view->menu();
            }
            for (int i = 0; i < bar->itemCount(); ++i)
                if (bar->item(i)->title() == title)
                    return bar->item(i)->submenu();
            return nullptr;
        };
        for (const std::string& title : menus)
            walk.walk({title});
        // The image's context menu, opened over its ROI.
        walk.walk({"image context"});

        EXPECT_LT(walk.clock.elapsed(), 150000) << "the walk stopped at its time limit";
        EXPECT_GT(walk.items, 50);
        std::string silent;
        for (const std::string& s : walk.silent)
            silent += "\n  " + s;
        EXPECT_TRUE(walk.silent.empty()) << "items chosen that showed nothing (give them their command, or name "
                                            "what they do among the quiet items):"
                                         << silent;
        std::string keyed;
        for (const std::string& s : walk.keyedSubmenus)
            keyed += "\n  " + s;
        EXPECT_TRUE(walk.keyedSubmenus.empty()) << "items with a submenu that show a key:" << keyed;
        for (const auto& [path, why] : quietItems())
            EXPECT_TRUE(walk.chosen.count(path)) << "a quiet item the walk no longer meets: " << path;
    };
    static int argc = 2;
    static char name[] = "kelvdesk";
    static std::string file;
    file = lapse;
    static char* argv[] = {name, file.data(), nullptr};
    EXPECT_EQ(kelvMain(argc, argv, o), 0);
    // The quit's questions about what the walk made were answered.
    answerer.reset();
    kv::PanelHost::setCurrent(nullptr);
    EXPECT_TRUE(launched);
}
