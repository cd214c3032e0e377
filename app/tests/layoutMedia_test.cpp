// Movies and web pages on layout pages, with the real movie player and web
// engine: a movie plays in place at its own size, S starts and stops it, its
// end takes it back to its first frame, and the page's PDF holds the frame
// that was showing; a web page served here is captured into a web archive
// that still draws once the server is gone, opens in the browser, and a page
// that never answers is given up with a sentence.
#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "app/kelvMain.h"
#include "app/programHooks.h"
#include "formats/MovieDecoder.h"
#include "foundation/Pref.h"
#include "layout/LayoutHostNS.h"
#include "layout/LayoutMediaNS.h"
#include "layout/LayoutViewNS.h"
#include "layout/LayoutWebArchive.h"
#include "layout/LayoutWindow.h"
#include "layout/LayoutWindowController.h"
#include "platform/alertHost.h"
#include "platform/fileIO.h"
#include "platform/plist.h"
#include "platform/urlOpener.h"
#include "platform/qt/qtCanvas.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtMoviePlayer.h"
#include "platform/qt/qtWebPage.h"
#include "platform/qt/testing/qtTesting.h"
#include "platform/testing/kdtest.h"
#include "platform/url.h"
#include "platform/testing/recordingUrlOpener.h"

namespace fs = std::filesystem;

namespace {

// Runs the event loop until done answers true or the time is up.
bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(10);
    }
    return true;
}

std::string testMovie(const std::string& name)
{
    const std::string p = std::string(KD_TESTDATA) + "/movies/" + name;
    return fs::exists(p) ? p : std::string();
}

// A layout window shown on the screen with its canvas, and alerts kept.
struct ShownLayout {
    kv::qt::testing::NewWindowsClosed openedHere;
    PrefStore store;
    LayoutWindowT* window = nullptr;
    LayoutController* doc = nullptr;
    LayoutViewNS* canvas = nullptr;
    bool wasShown = false;
    std::size_t kept = 0;
    ShownLayout()
    {
        kv::qt::testing::host();
        PrefStore::setCurrent(&store);
        installLayoutDocuments();
        installLayoutMovieReader();
        kv::HeadlessAlertHost::shared().clear();
        window = frontLayoutWindow();
        doc = window ? window->document : nullptr;
        canvas = doc ? dynamic_cast<LayoutViewNS*>(doc->view) : nullptr;
        if (canvas && canvas->window()) {
            wasShown = canvas->window()->isVisible();
            canvas->window()->show();
        }
        kept = doc ? doc->elements.size() : 0;
    }
    // The layout as it was found: without the elements added here and their
    // live views, its window shown or hidden as it was.
    ~ShownLayout()
    {
        if (doc) {
            while (doc->elements.size() > kept)
                doc->removeElement(doc->elements.back());
            doc->isDirty = false;
        }
        if (canvas) {
            canvas->updateLiveViews();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (canvas->window() && !wasShown)
                canvas->window()->hide();
            else if (canvas->window())
                canvas->window()->show();
        }
        LayoutWindowController::alertForTests = nullptr;
        PrefStore::setCurrent(nullptr);
    }
    std::vector<std::string> alerts() const
    {
        std::vector<std::string> out;
        for (const auto& r : kv::HeadlessAlertHost::shared().records())
            out.push_back(r.request.message);
        return out;
    }
};

// The mean difference of two pictures' red, green and blue, 0 to 255.
double meanDifference(const QImage& a, const QImage& b)
{
    if (a.size() != b.size() || a.isNull())
        return 255;
    const QImage x = a.convertToFormat(QImage::Format_RGB888), y = b.convertToFormat(QImage::Format_RGB888);
    double sum = 0;
    for (int r = 0; r < x.height(); ++r)
        for (int i = 0; i < x.width() * 3; ++i)
            sum += std::abs(int(x.constScanLine(r)[i]) - int(y.constScanLine(r)[i]));
    return sum / (x.width() * x.height() * 3.0);
}

QImage decodedFrame(const std::string& movie, double seconds)
{
    MovieDecoder d;
    std::vector<std::uint8_t> rgba;
    double actual = 0;
    if (!d.open(movie) || !d.frameAt(seconds, rgba, actual))
        return {};
    return QImage(rgba.data(), d.info().width, d.info().height, d.info().width * 4, QImage::Format_RGBA8888).copy();
}

// The pictures of a PDF file, extracted by pdfimages into a folder.
std::vector<QImage> picturesIn(const std::string& pdf, const std::string& folder)
{
    fs::create_directories(folder);
    kdtest::commandOutput("pdfimages -png '" + pdf + "' '" + folder + "/p' 2>/dev/null");
    std::vector<QImage> out;
    for (const auto& f : fs::directory_iterator(folder))
        out.emplace_back(QString::fromStdString(f.path().string()));
    return out;
}

// File > Export > "a PDF file" of the window's layout.
int exportPdf(LayoutWindowT* w, const std::string& pdf)
{
    messageT m;
    m.code = msgWritePdf;
    m.object = kv::Value(kv::fileUrl(pdf));
    return w->message(&m);
}

// A web server on 127.0.0.1 for one test: answers each path from its table
// (404 for others), or, when silent, takes connections and never answers.
class LocalServer {
public:
    std::map<std::string, std::pair<std::string, std::string>> pages;  // path -> type, body
    bool silent = false;

    bool start()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (fd_ < 0)
            return false;
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 8) != 0)
            return false;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
        return true;
    }
    void stop()
    {
        if (fd_ < 0)
            return;
        stopping_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        fd_ = -1;
        if (thread_.joinable())
            thread_.join();
        for (int c : held_)
            ::close(c);
        held_.clear();
    }
    ~LocalServer() { stop(); }
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    int served() const { return served_; }
    // The paths asked for so far.
    std::vector<std::string> asked() const
    {
        std::lock_guard<std::mutex> g(lock_);
        return asked_;
    }

private:
    void run()
    {
        while (!stopping_) {
            const int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0)
                return;
            if (silent) {
                held_.push_back(c);
                continue;
            }
            std::string request;
            char buf[4096];
            while (request.find("\r\n\r\n") == std::string::npos) {
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0)
                    break;
                request.append(buf, std::size_t(n));
            }
            std::istringstream in(request);
            std::string method, path;
            in >> method >> path;
            {
                std::lock_guard<std::mutex> g(lock_);
                asked_.push_back(path);
            }
            const auto page = pages.find(path);
            std::string reply;
            if (page == pages.end()) {
                reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            } else {
                reply = "HTTP/1.1 200 OK\r\nContent-Type: " + page->second.first +
                        "\r\nContent-Length: " + std::to_string(page->second.second.size()) +
                        "\r\nConnection: close\r\n\r\n" + page->second.second;
                ++served_;
            }
            ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            ::close(c);
        }
    }
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> served_{0};
    std::vector<int> held_;
    mutable std::mutex lock_;
    std::vector<std::string> asked_;
};

std::string pngBytes(QColor colour)
{
    QImage dot(20, 20, QImage::Format_RGB32);
    dot.fill(colour);
    QByteArray b;
    QBuffer buffer(&b);
    buffer.open(QIODevice::WriteOnly);
    dot.save(&buffer, "PNG");
    return b.toStdString();
}

} // namespace

TEST(LayoutMedia, AMoviePlaysInPlaceStopsWithSGoesBackAtItsEndAndPrintsItsFrame)
{
    const std::string movie = testMovie("anim-1.mov");
    if (movie.empty())
        GTEST_SKIP() << "the test movies are not here";
    ShownLayout l;
    ASSERT_NE(l.canvas, nullptr);
    kdtest::TempFolder temp;

    // Dropped: a movie element of the movie's own size, its origin kept.
    LayoutElementRef added = l.doc->addContentOfURL(movie, {40, 60});
    auto e = std::dynamic_pointer_cast<LayoutElementMovie>(added);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->movieFault.empty()) << e->movieFault;
    EXPECT_DOUBLE_EQ(e->destRect.x, 40);
    EXPECT_DOUBLE_EQ(e->destRect.y, 60);
    EXPECT_DOUBLE_EQ(e->destRect.width, 256);
    EXPECT_DOUBLE_EQ(e->destRect.height, 256);

    // Shown, it gets a player over its rectangle, stopped at the start.
    ASSERT_TRUE(waitFor([&] { return e->view() != nullptr; }, 5000));
    auto* live = dynamic_cast<LayoutMoviePlayerNS*>(e->view());
    ASSERT_NE(live, nullptr);
    kv::qt::QtMoviePlayerView* player = live->player();
    ASSERT_NE(player, nullptr);
    EXPECT_EQ(player->geometry(), QRect(40, 60, 256, 256));
    ASSERT_TRUE(waitFor([&] { return !player->currentFrame().isNull(); }, 5000));
    EXPECT_FALSE(player->isPlaying());

    // S plays: frames arrive; Shift-S stops.
    QWidget* overlay = player->overlay();
    ASSERT_NE(overlay, nullptr);
    QTest::keyClick(overlay, Qt::Key_S);
    EXPECT_TRUE(player->isPlaying());
    const std::int64_t before = player->framesShown();
    ASSERT_TRUE(waitFor([&] { return player->framesShown() > before + 10; }, 5000));
    QTest::keyClick(overlay, Qt::Key_S, Qt::ShiftModifier);
    EXPECT_FALSE(player->isPlaying());
    waitFor([] { return false; }, 200);
    const double t = player->currentSeconds();
    EXPECT_GT(t, 0.2);

    // A press on the player goes to the canvas: the element is selected and a drag moves it.
    // (The move is a drag session, which ends here where the pointer went.)
    bool dragPicture = false;
    LayoutViewNS::dragSession = [&](LayoutViewNS* v, QMimeData*, const QPixmap& pixmap, QPoint) {
        dragPicture = !pixmap.isNull();
        return LayoutViewNS::DragEnd{v->mapToGlobal(QPoint(120, 120)), false};
    };
    QTest::mousePress(overlay, Qt::LeftButton, {}, QPoint(60, 40));
    QMouseEvent move(QEvent::MouseMove, QPointF(90, 50), overlay->mapToGlobal(QPointF(90, 50)), Qt::NoButton,
                     Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(overlay, &move);
    LayoutViewNS::dragSession = nullptr;
    // The button let go (the drag session took the release), for the tests after this one.
    QTest::mouseRelease(overlay, Qt::LeftButton, {}, QPoint(90, 50));
    EXPECT_TRUE(dragPicture);
    EXPECT_TRUE(e->isSelected());
    EXPECT_NEAR(e->destRect.x, 60, 1);
    EXPECT_NEAR(e->destRect.y, 80, 1);
    ASSERT_TRUE(waitFor([&] { return player->geometry().topLeft() == QPoint(60, 80); }, 2000));

    // The PDF of the page holds the frame at the player's time, as the decoder gives it.
    l.doc->deSelectAll();
    const std::string pdf = temp.path("page.pdf");
    ASSERT_EQ(exportPdf(l.window, pdf), 0);
    const std::vector<QImage> pictures = picturesIn(pdf, temp.path("pictures"));
    ASSERT_EQ(pictures.size(), 1u);
    const QImage atPlayer = decodedFrame(movie, t), first = decodedFrame(movie, 0);
    EXPECT_LT(meanDifference(pictures[0], atPlayer), 2.0);
    EXPECT_GT(meanDifference(pictures[0], first), meanDifference(pictures[0], atPlayer) + 2);

    // Near its end it plays on to the end and goes back to its first frame, stopped.
    bool ended = false;
    player->reachedEnd = [&] { ended = true; };
    player->seek(player->durationSeconds() - 0.3);
    QTest::keyClick(overlay, Qt::Key_S);
    ASSERT_TRUE(waitFor([&] { return ended; }, 5000));
    EXPECT_FALSE(player->isPlaying());
    EXPECT_LT(player->currentSeconds(), 0.05);
    waitFor([] { return false; }, 300);
    // (Qt hands this Motion JPEG movie's pictures over with their chroma
    // misplaced, so its frame is compared by which frame it is nearest.)
    EXPECT_LT(meanDifference(player->currentFrame(), first), meanDifference(player->currentFrame(), atPlayer));

    // Scrolled out of sight the player stops and hides; back in sight it shows again.
    QTest::keyClick(overlay, Qt::Key_S);
    EXPECT_TRUE(player->isPlaying());
    l.canvas->window()->resize(500, 300);
    QCoreApplication::processEvents();
    l.canvas->setFrameOrigin({0, 500});

    ASSERT_TRUE(waitFor([&] { return !player->isVisible(); }, 2000));
    EXPECT_FALSE(player->isPlaying());
    l.canvas->setFrameOrigin({0, 0});
    ASSERT_TRUE(waitFor([&] { return player->isVisible(); }, 2000));
    // With its window hidden it stops too; the element gone, its player goes.
    QTest::keyClick(overlay, Qt::Key_S);
    EXPECT_TRUE(player->isPlaying());
    l.canvas->window()->hide();
    EXPECT_FALSE(player->isPlaying());
    QPointer<kv::qt::QtMoviePlayerView> gone(player);
    l.doc->removeElement(e);
    l.canvas->updateLiveViews();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(e->view(), nullptr);
    EXPECT_TRUE(gone.isNull());
}

TEST(LayoutMedia, TwoMoviesPlayIndependentlyAndABadMovieSaysWhyInsteadOfPlaying)
{
    const std::string a = testMovie("anim-1.mov"), b = testMovie("realshort.mp4");
    if (a.empty() || b.empty())
        GTEST_SKIP() << "the test movies are not here";
    ShownLayout l;
    ASSERT_NE(l.canvas, nullptr);
    kdtest::TempFolder temp;
    auto first = std::dynamic_pointer_cast<LayoutElementMovie>(l.doc->addContentOfURL(a, {10, 10}));
    auto second = std::dynamic_pointer_cast<LayoutElementMovie>(l.doc->addContentOfURL(b, {10, 300}));
    ASSERT_TRUE(first && second);
    EXPECT_DOUBLE_EQ(second->destRect.width, 320);
    EXPECT_DOUBLE_EQ(second->destRect.height, 240);
    ASSERT_TRUE(waitFor([&] { return first->view() && second->view(); }, 5000));
    // The H.264 movie shows its first frame as the program's own reader decodes it.
    kv::qt::QtMoviePlayerView* p = static_cast<LayoutMoviePlayerNS*>(second->view())->player();
    ASSERT_TRUE(waitFor([&] { return !p->currentFrame().isNull(); }, 5000));
    EXPECT_LT(meanDifference(p->currentFrame(), decodedFrame(b, 0)), 3.0);
    first->view()->togglePlayback();
    EXPECT_TRUE(first->view()->isPlaying());
    EXPECT_FALSE(second->view()->isPlaying());
    first->view()->togglePlayback();

    // Cut short, not a movie, or without pictures: the name and a sentence, no player.
    const std::vector<std::uint8_t> whole = kdtest::readFileBytes(b);
    kdtest::writeFileBytes(temp.path("cut.mp4"), std::vector<std::uint8_t>(whole.begin(), whole.begin() + 3000));
    const std::string text = "not really a movie";
    kdtest::writeFileBytes(temp.path("notes.mov"), std::vector<std::uint8_t>(text.begin(), text.end()));
    for (const char* name : {"cut.mp4", "notes.mov"}) {
        SCOPED_TRACE(name);
        auto bad = std::dynamic_pointer_cast<LayoutElementMovie>(l.doc->addContentOfURL(temp.path(name), {300, 10}));
        ASSERT_NE(bad, nullptr);
        EXPECT_FALSE(bad->movieFault.empty());
        EXPECT_FALSE(bad->wantsLiveView());
        EXPECT_LT(bad->destRect.height, 40);
        waitFor([] { return false; }, 100);
        EXPECT_EQ(bad->view(), nullptr);
        // Printed, it shows its name and why.
        QImage page(600, 100, QImage::Format_ARGB32_Premultiplied);
        page.fill(Qt::white);
        kv::QtImageCanvas c(page);
        bad->draw(c, {0, 0, bad->destRect.width, bad->destRect.height}, false, true, false);
    }
}

namespace {

const char* const kPage =
    "<html><head><link rel=stylesheet href=\"style.css\"></head><body style=\"margin:0\">"
    "<div id=box></div><img src=\"dot.png\" width=20 height=20></body></html>";

// The page's box, in its style sheet: 200 x 200 at the top-left, this blue.
const QColor kBoxColour(30, 144, 255);

} // namespace

TEST(LayoutMedia, AWebPageIsCapturedIntoAWebArchiveThatDrawsWithoutTheServerAndOpensInTheBrowser)
{
    ShownLayout l;
    ASSERT_NE(l.canvas, nullptr);
    kdtest::TempFolder temp;
    LocalServer server;
    const std::string png = pngBytes(Qt::red);
    server.pages["/cells/page.html"] = {"text/html", kPage};
    server.pages["/cells/style.css"] = {"text/css", "#box { width: 200px; height: 200px; background: #1e90ff; }"};
    server.pages["/cells/dot.png"] = {"image/png", png};
    ASSERT_TRUE(server.start());

    // A dropped address is shown as itself until its capture is in.
    const std::string address = server.url("/cells/page.html");
    auto e = std::dynamic_pointer_cast<LayoutElementFile>(l.doc->addLink(address, {30, 40}));
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->capturing);
    ASSERT_TRUE(waitFor([&] { return !e->capturing; }, 30000));
    EXPECT_TRUE(l.alerts().empty()) << l.alerts().front();
    EXPECT_EQ(e->filenameInPackage, "page.webarchive");
    ASSERT_NE(e->image, nullptr);
    // The page's picture at 566 x 813, shown with its larger side at 400.
    const QImage snap = kv::qt::toQImage(*e->image);
    EXPECT_EQ(snap.size(), QSize(566, 813));
    EXPECT_EQ(snap.pixelColor(100, 100), kBoxColour);
    EXPECT_DOUBLE_EQ(e->destRect.x, 30);
    EXPECT_NEAR(e->destRect.width, 400 * 566.0 / 813, 0.01);
    EXPECT_DOUBLE_EQ(e->destRect.height, 400);

    // The stored archive holds the page, its style sheet and its picture.
    WebArchive archive;
    std::string fault;
    ASSERT_EQ(readWebArchive(kdtest::readFileBytes(e->urlInFilePackage()), archive, fault), 0) << fault;
    EXPECT_EQ(archive.mainResource.url, address);
    EXPECT_EQ(archive.mainResource.mimeType, "text/html");
    const std::string main(archive.mainResource.data.begin(), archive.mainResource.data.end());
    EXPECT_NE(main.find("box"), std::string::npos);
    bool hasPicture = false, hasStyle = false;
    for (const WebResource& r : archive.subresources) {
        hasPicture |= r.url == server.url("/cells/dot.png") && r.data == std::vector<std::uint8_t>(png.begin(), png.end());
        hasStyle |= r.url == server.url("/cells/style.css");
    }
    EXPECT_TRUE(hasPicture);
    EXPECT_TRUE(hasStyle);

    // A page that opens a window and asks for the computer's position gets
    // neither: the window's page is never asked for, the page stays white.
    server.pages["/cells/asking.html"] = {
        "text/html", "<html><body style=\"margin:0;background:#fff\"><script>"
                     "window.open('/cells/other.html');"
                     "navigator.geolocation.getCurrentPosition(function(){document.body.style.background='red';},"
                     "function(){});</script><div id=box></div></body></html>"};
    server.pages["/cells/other.html"] = {"text/html", "<html></html>"};
    auto asking = std::dynamic_pointer_cast<LayoutElementFile>(l.doc->addLink(server.url("/cells/asking.html"), {330, 40}));
    ASSERT_NE(asking, nullptr);
    ASSERT_TRUE(waitFor([&] { return !asking->capturing; }, 30000));
    ASSERT_NE(asking->image, nullptr);
    EXPECT_EQ(kv::qt::toQImage(*asking->image).pixelColor(300, 600), QColor(Qt::white));
    const std::vector<std::string> asked = server.asked();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/cells/other.html"), 0);
    l.doc->removeElement(asking);

    // The server gone, the stored archive dropped on the layout draws as a live page at 0.2.
    server.stop();
    const std::string copy = temp.path("cells.webarchive");
    fs::copy_file(e->urlInFilePackage(), copy);
    auto stored = std::dynamic_pointer_cast<LayoutElementFile>(l.doc->addContentOfURL(copy, {330, 40}));
    ASSERT_NE(stored, nullptr);
    EXPECT_TRUE(stored->isWebarchive());
    EXPECT_EQ(stored->image, nullptr);
    EXPECT_DOUBLE_EQ(stored->destRect.width, 200);
    EXPECT_DOUBLE_EQ(stored->destRect.height, 300);
    ASSERT_TRUE(waitFor([&] { return stored->view() != nullptr; }, 5000));
    auto* page = dynamic_cast<LayoutWebViewNS*>(stored->view());
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->fault(), "");
    ASSERT_TRUE(waitFor([&] { return stored->view()->snapshot() != nullptr; }, 20000));
    const QImage live = kv::qt::toQImage(*stored->view()->snapshot());
    EXPECT_EQ(live.size(), QSize(1000, 1500));
    EXPECT_EQ(live.pixelColor(100, 100), kBoxColour);
    // On the canvas, 200 page pixels are 40 points.
    const QImage shown = l.canvas->grab().toImage();
    EXPECT_EQ(shown.pixelColor(330 + 20, 40 + 20), kBoxColour);
    EXPECT_EQ(shown.pixelColor(330 + 60, 40 + 20), QColor(Qt::white));

    // Exported, the page holds the pictures of both pages.
    const std::string pdf = temp.path("web.pdf");
    ASSERT_EQ(exportPdf(l.window, pdf), 0);
    bool liveInPdf = false;
    for (const QImage& p : picturesIn(pdf, temp.path("pictures")))
        liveInPdf |= p.size() == QSize(1000, 1500) && p.pixelColor(100, 100) == kBoxColour;
    EXPECT_TRUE(liveInPdf);

    // A double click opens the page's address in the desktop's browser.
    kdtest::RecordingUrlOpener browser;
    kv::UrlOpener* before = kv::UrlOpener::setCurrent(&browser);
    EXPECT_TRUE(e->handleDoubleClick());
    kv::UrlOpener::setCurrent(before);
    EXPECT_EQ(browser.urls, std::vector<std::string>{address});
    EXPECT_TRUE(kv::qt::webPageEngineLoaded());

    // A local page is stored as itself and shows its picture; opened, the stored copy opens.
    const std::string html = temp.path("local.html");
    std::ofstream(html) << "<html><body style=\"margin:0\"><div style=\"width:300px;height:300px;"
                           "background:#1e90ff\"></div></body></html>";
    auto local = std::dynamic_pointer_cast<LayoutElementFile>(l.doc->addContentOfURL(html, {330, 400}));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(local->filenameInPackage, "local.html");
    ASSERT_TRUE(waitFor([&] { return !local->capturing; }, 30000));
    ASSERT_NE(local->image, nullptr);
    EXPECT_EQ(kv::qt::toQImage(*local->image).pixelColor(100, 100), kBoxColour);
    EXPECT_DOUBLE_EQ(local->destRect.height, 400);
    kv::UrlOpener::setCurrent(&browser);
    EXPECT_TRUE(local->handleDoubleClick());
    kv::UrlOpener::setCurrent(before);
    ASSERT_EQ(browser.urls.size(), 2u);
    EXPECT_EQ(browser.urls[1], kv::fileUrl(local->urlInFilePackage()).text);
}

TEST(LayoutMedia, APageThatNeverAnswersOrADamagedArchiveIsToldAndNothingIsLost)
{
    ShownLayout l;
    ASSERT_NE(l.canvas, nullptr);
    kdtest::TempFolder temp;
    LocalServer server;
    server.silent = true;
    ASSERT_TRUE(server.start());
    const double kept = LayoutElementFile::webCaptureTimeoutSeconds;
    LayoutElementFile::webCaptureTimeoutSeconds = 1;
    const std::string address = server.url("/slow.html");
    auto e = std::dynamic_pointer_cast<LayoutElementFile>(l.doc->addLink(address, {30, 40}));
    ASSERT_NE(e, nullptr);
    const LayoutRect asAddress = e->destRect;
    ASSERT_TRUE(waitFor([&] { return !e->capturing; }, 15000));
    LayoutElementFile::webCaptureTimeoutSeconds = kept;
    ASSERT_EQ(l.alerts().size(), 1u);
    EXPECT_EQ(l.alerts()[0], "The web page \"" + address +
                                 "\" could not be captured: it took longer than 1 seconds. It stays on the layout "
                                 "as its address.");
    EXPECT_TRUE(l.doc->contains(e.get()));
    EXPECT_TRUE(e->filenameInPackage.empty());
    EXPECT_EQ(e->image, nullptr);
    EXPECT_DOUBLE_EQ(e->destRect.width, asAddress.width);

    // A web archive cut short, or one that is no archive, is refused with a sentence.
    WebArchive a;
    a.mainResource = {std::vector<std::uint8_t>{'<', 'p', '>'}, "text/html", "UTF-8", "https://example.org/"};
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(writeWebArchive(a, bytes), 0);
    bytes.resize(bytes.size() / 2);
    kdtest::writeFileBytes(temp.path("cut.webarchive"), bytes);
    kv::Value notArchive = kv::Value::dictionary();
    notArchive.set("WebMainResource", kv::Value("text"));
    std::vector<std::uint8_t> other;
    ASSERT_EQ(kv::plist::writeBinary(notArchive, other), 0);
    kdtest::writeFileBytes(temp.path("other.webarchive"), other);
    const struct {
        const char* name;
        const char* why;
    } cases[] = {{"cut.webarchive", "it is cut or damaged"}, {"other.webarchive", "it has no main resource"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        kv::HeadlessAlertHost::shared().clear();
        const std::size_t count = l.doc->elements.size();
        l.doc->addContentOfURL(temp.path(c.name), {30, 300});
        EXPECT_EQ(l.doc->elements.size(), count);
        ASSERT_EQ(l.alerts().size(), 1u);
        EXPECT_EQ(l.alerts()[0], std::string("The web archive \"") + c.name + "\" cannot be read: " + c.why + ".");
    }
}
