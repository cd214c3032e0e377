#include "layout/LayoutMediaNS.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>
#include <cstdio>

#include "layout/LayoutViewNS.h"
#include "layout/LayoutWebArchive.h"
#include "platform/fileIO.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtMoviePlayer.h"
#include "platform/qt/qtWebPage.h"
#include "platform/tempFolder.h"

#include <unistd.h>

// ---------------------------------------------------------------- overlay

AVPlayerViewContentOverlayViewSubView::AVPlayerViewContentOverlayViewSubView(kv::qt::QtMoviePlayerView* player,
                                                                             std::weak_ptr<LayoutElement> e,
                                                                             LayoutViewNS* canvas)
    : QWidget(player), elm(std::move(e)), player_(player), canvas_(canvas)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::ClickFocus);
    setGeometry(player->rect());
}

void AVPlayerViewContentOverlayViewSubView::toCanvas(QMouseEvent* e)
{
    // In full screen the player is no part of the page.
    if (!canvas_ || player_->isFullScreenView())
        return;
    const QPointF at = QPointF(canvas_->mapFromGlobal(e->globalPosition().toPoint()));
    QMouseEvent forwarded(e->type(), at, e->globalPosition(), e->button(), e->buttons(), e->modifiers());
    QCoreApplication::sendEvent(canvas_, &forwarded);
}

void AVPlayerViewContentOverlayViewSubView::mousePressEvent(QMouseEvent* e)
{
    toCanvas(e);
    setFocus();  // the keys come here, not to the canvas the press went to
}

void AVPlayerViewContentOverlayViewSubView::mouseMoveEvent(QMouseEvent* e)
{
    toCanvas(e);
    // A move of the element is a drag session, after which the keys come here again.
    if (player_->isVisible() && !hasFocus())
        setFocus();
}

void AVPlayerViewContentOverlayViewSubView::mouseReleaseEvent(QMouseEvent* e)
{
    toCanvas(e);
}

void AVPlayerViewContentOverlayViewSubView::mouseDoubleClickEvent(QMouseEvent* e)
{
    toCanvas(e);
}

void AVPlayerViewContentOverlayViewSubView::keyPressEvent(QKeyEvent* e)
{
    if (e->key() == Qt::Key_Space && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        player_->toggleFullScreen();
        return;
    }
    if (e->key() == Qt::Key_S && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        player_->togglePlayback();
        return;
    }
    // Other keys go on to the canvas below (Delete, the menus' keys).
    e->ignore();
}

void AVPlayerViewContentOverlayViewSubView::paintEvent(QPaintEvent*)
{
    // The selection's edge, which the canvas draws under the player.
    const std::shared_ptr<LayoutElement> e = elm.lock();
    if (!e || !e->isSelected() || player_->isFullScreenView())
        return;
    QPainter p(this);
    p.setPen(QPen(QColor::fromRgbF(0.6, 0.8, 1.0), 2));
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
}

// ---------------------------------------------------------------- movie player

LayoutMoviePlayerNS::LayoutMoviePlayerNS(LayoutElementMovie& e, const std::string& path, LayoutViewNS* canvas)
{
    player_ = new kv::qt::QtMoviePlayerView(QString::fromStdString(path), canvas);
    auto* overlay = new AVPlayerViewContentOverlayViewSubView(player_, e.weak_from_this(), canvas);
    player_->setOverlay(overlay);
    player_->hide();
}

LayoutMoviePlayerNS::~LayoutMoviePlayerNS()
{
    if (player_) {
        player_->pause();
        player_->hide();
        player_->deleteLater();
    }
}

void LayoutMoviePlayerNS::place(const LayoutRect& r, double zoom)
{
    if (!player_ || player_->isFullScreenView())
        return;
    const QRect g = QRectF(std::min(r.x, r.x + r.width) * zoom, std::min(r.y, r.y + r.height) * zoom,
                           std::abs(r.width) * zoom, std::abs(r.height) * zoom)
                        .toAlignedRect();
    if (player_->geometry() != g)
        player_->setGeometry(g);
    player_->overlay()->update();
}

void LayoutMoviePlayerNS::setShown(bool shown)
{
    if (!player_ || player_->isFullScreenView())
        return;
    if (!shown) {
        // Out of sight, the movie stops. The keys go back to the canvas first:
        // a hidden view with the focus would hand it to a widget that the
        // scroll area then scrolls back into sight.
        if (player_->isPlaying())
            player_->pause();
        if (player_->overlay()->hasFocus() && player_->parentWidget())
            player_->parentWidget()->setFocus();
        player_->hide();
    } else if (!player_->isVisible()) {
        player_->show();
    }
}

LayoutImage LayoutMoviePlayerNS::snapshot()
{
    if (!player_ || player_->currentFrame().isNull())
        return nullptr;
    return kv::qt::fromQImage(player_->currentFrame());
}

bool LayoutMoviePlayerNS::isPlaying() const
{
    return player_ && player_->isPlaying();
}

void LayoutMoviePlayerNS::togglePlayback()
{
    if (player_)
        player_->togglePlayback();
}

double LayoutMoviePlayerNS::currentSeconds() const
{
    return player_ ? player_->currentSeconds() : 0;
}

bool LayoutMoviePlayerNS::coversCanvas() const
{
    return player_ && player_->isVisible() && !player_->isFullScreenView();
}

// ---------------------------------------------------------------- web pages

namespace {

LayoutImage hostPicture(const QImage& image)
{
    if (image.isNull())
        return nullptr;
    // The page's pixels at one pixel a point (its device pixel ratio set aside).
    QImage plain = image;
    plain.setDevicePixelRatio(1);
    return kv::qt::fromQImage(plain);
}

} // namespace

LayoutWebViewNS::LayoutWebViewNS(LayoutElementFile& e, const std::string& archive)
{
    std::vector<std::uint8_t> bytes;
    WebArchive parsed;
    if (const int err = kv::readWholeFile(archive, bytes, std::int64_t(1) << 30)) {
        fault_ = err == EFBIG ? "it is larger than 1 GB" : "it cannot be read";
        return;
    }
    if (readWebArchive(bytes, parsed, fault_) != 0)
        return;
    QString why;
    kv::qt::WebPageEngine* engine = kv::qt::webPageEngine(&why);
    if (!engine) {
        fault_ = why.toStdString();
        return;
    }
    // The engine loads a whole page from its MIME form in a file.
    const std::vector<std::uint8_t> mhtml = mhtmlFromWebArchive(parsed);
    const int fd = kv::createUniqueTemporaryFile("web page", ".mhtml", &mhtml_);
    if (fd < 0) {
        fault_ = "no temporary file could be made";
        return;
    }
    const bool written = ::write(fd, mhtml.data(), mhtml.size()) == ssize_t(mhtml.size());
    ::close(fd);
    if (!written) {
        fault_ = "no temporary file could be written";
        return;
    }
    const LayoutRect r = e.destRect;
    const QSize size(std::max(1, int(std::lround(std::abs(r.width) / kScale))),
                     std::max(1, int(std::lround(std::abs(r.height) / kScale))));
    std::weak_ptr<LayoutElement> weak = e.weak_from_this();
    page_.reset(engine->show(QUrl::fromLocalFile(QString::fromStdString(mhtml_)), size, [this, weak](const QImage& i) {
        picture_ = hostPicture(i);
        if (const std::shared_ptr<LayoutElement> el = weak.lock(); el && el->layout)
            el->layout->invalidate(el->effectiveDestRect());
    }));
}

LayoutWebViewNS::~LayoutWebViewNS()
{
    page_.reset();
    if (!mhtml_.empty())
        std::remove(mhtml_.c_str());
}

void captureLayoutWebPage(const std::string& url, bool asArchive, double timeoutSeconds,
                          std::function<void(LayoutWebCapture)> done)
{
    QString why;
    kv::qt::WebPageEngine* engine = kv::qt::webPageEngine(&why);
    if (!engine) {
        LayoutWebCapture c;
        c.fault = "the web engine cannot be started (" + why.toStdString() + ")";
        done(std::move(c));
        return;
    }
    engine->capture(QUrl(QString::fromStdString(url)), QSize(int(LayoutController::kPageWidth),
                                                              int(LayoutController::kPageHeight)),
                    asArchive, int(std::lround(timeoutSeconds * 1000)), qApp,
                    [done, asArchive](const kv::qt::WebPageCapture& page) {
                        LayoutWebCapture c;
                        c.ok = page.ok;
                        c.fault = page.fault.toStdString();
                        c.snapshot = hostPicture(page.snapshot);
                        if (c.ok && asArchive) {
                            const std::vector<std::uint8_t> mhtml(page.mhtml.begin(), page.mhtml.end());
                            WebArchive archive;
                            std::string fault;
                            if (webArchiveFromMhtml(mhtml, archive, fault) != 0 ||
                                writeWebArchive(archive, c.webarchive) != 0) {
                                c.ok = false;
                                c.webarchive.clear();
                                c.fault = fault.empty() ? std::string("it could not be stored") : fault;
                            }
                        }
                        done(std::move(c));
                    });
}

// The live views of elements, installed at start.
extern "C" {
bool kdLayoutMediaNSInstalled = [] {
    LayoutLiveViews& v = layoutLiveViews();
    v.moviePlayer = [](LayoutElementMovie& e, const std::string& path) -> std::unique_ptr<LayoutLiveView> {
        auto* canvas = e.layout ? dynamic_cast<LayoutViewNS*>(e.layout->view) : nullptr;
        if (!canvas)
            return nullptr;
        return std::make_unique<LayoutMoviePlayerNS>(e, path, canvas);
    };
    v.webPage = [](LayoutElementFile& e, const std::string& archive) -> std::unique_ptr<LayoutLiveView> {
        return std::make_unique<LayoutWebViewNS>(e, archive);
    };
    v.captureWebPage = captureLayoutWebPage;
    return true;
}();
}
