// Movies and web pages on layout pages, on the offscreen platform:
// - a movie element playing on a page shown in a window, for two seconds: the
//   longest step of the event loop (target: at most 50 ms) and the frames the
//   player showed a second, next to the movie's own rate and to a bare player
//   of the same movie outside any layout;
// - the PDF export of a page of four movie elements, next to the same page
//   with their frames as pictures (target: at most 1.5 times);
// - the capture of a local page into its picture and web archive (target: at
//   most 2 s), next to the engine's load of the same page alone.
#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/programHooks.h"
#include "bench/benchMain.h"
#include "formats/MovieDecoder.h"
#include "foundation/Pref.h"
#include "layout/LayoutDocument.h"
#include "layout/LayoutHostNS.h"
#include "layout/LayoutMediaNS.h"
#include "layout/LayoutViewNS.h"
#include "platform/qt/qtMoviePlayer.h"
#include "platform/qt/qtWebPage.h"

namespace fs = std::filesystem;

namespace {

std::string movie()
{
    return benchTestdata() + "/movies/anim-1.mov";
}

double movieRate()
{
    MovieDecoder d;
    if (!d.open(movie()) || d.info().videoSeconds <= 0)
        return 0;
    return double(d.info().frameCount) / d.info().videoSeconds;
}

// Runs the event loop for ms, timing each pass: the longest gap between two
// passes of a zero timer (a step of the loop), in milliseconds.
double longestStepWhile(int ms)
{
    QElapsedTimer clock, step;
    clock.start();
    step.start();
    double longest = 0;
    QTimer tick;
    tick.setInterval(0);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest = std::max(longest, step.nsecsElapsed() / 1e6);
        step.restart();
    });
    tick.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return longest;
}

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// A layout shown in a window, as the layout windows show one.
struct ShownLayout {
    LayoutController d;
    QScrollArea window;
    LayoutViewNS* view = nullptr;
    ShownLayout()
    {
        view = new LayoutViewNS(&d);
        window.setWidget(view);
        window.resize(900, 900);
        window.show();
    }
    ~ShownLayout() { d.elements.clear(); }
};

void BM_MoviePlayingOnAPage(benchmark::State& state)
{
    if (!fs::exists(movie())) {
        state.SkipWithError("the test movies are not here");
        return;
    }
    for (auto _ : state) {
        ShownLayout l;
        auto e = std::dynamic_pointer_cast<LayoutElementMovie>(l.d.addContentOfURL(movie(), {20, 20}));
        l.view->update();
        if (!e || !waitFor([&] { return e->view() != nullptr; }, 5000)) {
            state.SkipWithError("no player");
            return;
        }
        auto* player = static_cast<LayoutMoviePlayerNS*>(e->view())->player();
        waitFor([&] { return !player->currentFrame().isNull(); }, 5000);
        player->play();
        const std::int64_t before = player->framesShown();
        QElapsedTimer clock;
        clock.start();
        const double longest = longestStepWhile(2000);
        state.counters["longest_step_ms"] = longest;
        state.counters["frames_per_s"] = double(player->framesShown() - before) / (clock.elapsed() / 1000.0);
        player->pause();
    }
    state.counters["movie_rate"] = movieRate();
}
BENCHMARK(BM_MoviePlayingOnAPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The baseline: the same movie in a bare player of its own.
void BM_BarePlayer(benchmark::State& state)
{
    for (auto _ : state) {
        kv::qt::QtMoviePlayerView player(QString::fromStdString(movie()), nullptr, false);
        player.resize(256, 256);
        player.show();
        waitFor([&] { return !player.currentFrame().isNull(); }, 5000);
        player.play();
        const std::int64_t before = player.framesShown();
        QElapsedTimer clock;
        clock.start();
        const double longest = longestStepWhile(2000);
        state.counters["longest_step_ms"] = longest;
        state.counters["frames_per_s"] = double(player.framesShown() - before) / (clock.elapsed() / 1000.0);
    }
    state.counters["movie_rate"] = movieRate();
}
BENCHMARK(BM_BarePlayer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// A page of four movies, 1.3 s into each, and the same page with the frames
// at that time as pictures.
struct MoviePage {
    LayoutController movies, pictures;
    std::unique_ptr<LayoutViewNS> moviesView, picturesView;
    std::string dir = benchTempFile("layout_media");
    MoviePage()
    {
        fs::create_directories(dir);
        MovieDecoder d;
        d.open(movie());
        std::vector<std::uint8_t> rgba;
        double actual = 0;
        d.frameAt(0, rgba, actual);
        for (int k = 0; k < 4; ++k) {
            const LayoutPoint at{20.0 + 270 * (k % 2), 20.0 + 270 * (k / 2)};
            movies.addContentOfURL(movie(), at);
            QImage frame(rgba.data(), d.info().width, d.info().height, QImage::Format_RGBA8888);
            LayoutElementRef p = pictures.addImage(layoutImageFromQImage(frame.copy(), 256, 256), &at, false);
            p->destRect.width = p->destRect.height = 256;
        }
        moviesView = std::make_unique<LayoutViewNS>(&movies);
        picturesView = std::make_unique<LayoutViewNS>(&pictures);
    }
    ~MoviePage() { fs::remove_all(dir); }
};

MoviePage& moviePage()
{
    static MoviePage p;
    return p;
}

void BM_PdfOfFourMovies(benchmark::State& state)
{
    MoviePage& p = moviePage();
    const std::string pdf = p.dir + "/movies.pdf";
    for (auto _ : state)
        if (p.moviesView->printToPdf(pdf) != 0)
            state.SkipWithError("export failed");
    state.counters["bytes"] = double(fs::file_size(pdf));
}
BENCHMARK(BM_PdfOfFourMovies)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfOfTheirFramesAsPictures(benchmark::State& state)
{
    MoviePage& p = moviePage();
    const std::string pdf = p.dir + "/pictures.pdf";
    for (auto _ : state)
        if (p.picturesView->printToPdf(pdf) != 0)
            state.SkipWithError("export failed");
    state.counters["bytes"] = double(fs::file_size(pdf));
}
BENCHMARK(BM_PdfOfTheirFramesAsPictures)->Unit(benchmark::kMillisecond)->UseRealTime();

// A local page of a box, a style sheet and a picture.
std::string localPage()
{
    static const std::string dir = benchTempFile("web_page");
    fs::create_directories(dir);
    std::ofstream(dir + "/style.css") << "#box { width: 200px; height: 200px; background: #1e90ff; }";
    QImage dot(64, 64, QImage::Format_RGB32);
    dot.fill(Qt::red);
    dot.save(QString::fromStdString(dir + "/dot.png"));
    std::ofstream(dir + "/page.html") << "<html><head><link rel=stylesheet href=style.css></head><body>"
                                         "<div id=box></div><img src=dot.png></body></html>";
    return dir + "/page.html";
}

void BM_CaptureLocalPage(benchmark::State& state)
{
    const std::string page = localPage();
    for (auto _ : state) {
        bool done = false, ok = false;
        captureLayoutWebPage(QUrl::fromLocalFile(QString::fromStdString(page)).toString().toStdString(), true, 30,
                             [&](LayoutWebCapture c) {
                                 ok = c.ok && !c.webarchive.empty();
                                 done = true;
                             });
        waitFor([&] { return done; }, 30000);
        if (!ok)
            state.SkipWithError("no capture");
    }
}
BENCHMARK(BM_CaptureLocalPage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The baseline: the engine loading and picturing the page, not saving it.
void BM_EngineLoadsThePage(benchmark::State& state)
{
    const std::string page = localPage();
    kv::qt::WebPageEngine* engine = kv::qt::webPageEngine();
    if (!engine) {
        state.SkipWithError("no web engine");
        return;
    }
    for (auto _ : state) {
        bool done = false;
        engine->capture(QUrl::fromLocalFile(QString::fromStdString(page)), QSize(566, 813), false, 30000, qApp,
                        [&](const kv::qt::WebPageCapture&) { done = true; });
        waitFor([&] { return done; }, 30000);
    }
}
BENCHMARK(BM_EngineLoadsThePage)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    kv::qt::chooseMediaBackend();
    QApplication app(argc, argv);
    PrefStore store;
    PrefStore::setCurrent(&store);
    installLayoutMovieReader();
    return runBenchmarks(argc, argv,
                         "BM_MoviePlayingOnAPage vs BM_BarePlayer (longest step <= 50 ms, the movie's rate); "
                         "BM_PdfOfFourMovies vs BM_PdfOfTheirFramesAsPictures (<= 1.5x); "
                         "BM_CaptureLocalPage <= 2 s, vs BM_EngineLoadsThePage");
}
