#pragma once
// The live views of movie and web elements on Qt: a movie player over the
// element on its canvas, with an overlay that hands the mouse to the canvas
// (select, move) and takes the keys (S plays and stops, a space toggles full
// screen); a stored web archive loaded off the screen and drawn by the
// element at scale 0.2, the canvas taking every click; and the capture of
// web pages into web archives.
#include <QPointer>
#include <QWidget>

#include <memory>
#include <string>

#include "layout/LayoutElement.h"

class LayoutViewNS;
namespace kv::qt {
class QtMoviePlayerView;
class WebPageShown;
}

// Lies over the whole player: mouse down, drag and up go to the layout
// canvas; S (either case) toggles playback, a space full-screen mode.
class AVPlayerViewContentOverlayViewSubView : public QWidget {
public:
    AVPlayerViewContentOverlayViewSubView(kv::qt::QtMoviePlayerView* player, std::weak_ptr<LayoutElement> elm,
                                          LayoutViewNS* canvas);
    std::weak_ptr<LayoutElement> elm;

protected:
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;

private:
    void toCanvas(QMouseEvent* e);
    kv::qt::QtMoviePlayerView* player_;
    QPointer<LayoutViewNS> canvas_;
};

// The movie element's player on its canvas.
class LayoutMoviePlayerNS : public LayoutLiveView {
public:
    LayoutMoviePlayerNS(LayoutElementMovie& e, const std::string& path, LayoutViewNS* canvas);
    ~LayoutMoviePlayerNS() override;
    void place(const LayoutRect& r, double zoom) override;
    void setShown(bool shown) override;
    LayoutImage snapshot() override;
    bool isPlaying() const override;
    void togglePlayback() override;
    double currentSeconds() const override;
    bool coversCanvas() const override;
    kv::qt::QtMoviePlayerView* player() const { return player_; }

private:
    QPointer<kv::qt::QtMoviePlayerView> player_;
};

// A stored web archive loaded off the screen; its pictures are drawn by the
// element (the canvas over it takes the clicks).
class LayoutWebViewNS : public LayoutLiveView {
public:
    // The page is laid out at the element's size / 0.2, shown at 0.2.
    static constexpr double kScale = 0.2;
    LayoutWebViewNS(LayoutElementFile& e, const std::string& archive);
    ~LayoutWebViewNS() override;
    void place(const LayoutRect&, double) override {}
    void setShown(bool) override {}
    LayoutImage snapshot() override { return picture_; }
    // Why the archive cannot be shown; empty when it can.
    const std::string& fault() const { return fault_; }

private:
    std::unique_ptr<kv::qt::WebPageShown> page_;
    LayoutImage picture_;
    std::string mhtml_;
    std::string fault_;
};

// Captures a page for an element: loaded off the screen at 566 x 813; a web
// page stored as a web archive, a local file only pictured.
void captureLayoutWebPage(const std::string& url, bool asArchive, double timeoutSeconds,
                          std::function<void(LayoutWebCapture)> done);
