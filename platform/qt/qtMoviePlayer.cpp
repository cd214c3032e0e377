#include "platform/qt/qtMoviePlayer.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QGuiApplication>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPainter>
#include <QScreen>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <QVideoFrameFormat>

#include <algorithm>
#include <cstdlib>

#include "platform/qt/signalRelay.h"

namespace kv::qt {

namespace {

// A planar YUV frame (4:2:0, 4:2:2, or 4:2:0 with interleaved chroma) as RGB,
// by its own colour space and range: Qt's conversion on the processor takes
// full-range pictures (Motion JPEG) as video range and tints them. A null
// picture for other formats, which Qt converts.
QImage planarToImage(QVideoFrame frame)
{
    const QVideoFrameFormat::PixelFormat fmt = frame.pixelFormat();
    if (fmt != QVideoFrameFormat::Format_YUV420P && fmt != QVideoFrameFormat::Format_YUV422P &&
        fmt != QVideoFrameFormat::Format_NV12)
        return {};
    if (!frame.map(QVideoFrame::ReadOnly))
        return {};
    const bool nv12 = fmt == QVideoFrameFormat::Format_NV12;
    const int w = frame.width(), h = frame.height();
    const bool full = frame.surfaceFormat().colorRange() == QVideoFrameFormat::ColorRange_Full;
    const bool bt709 = frame.surfaceFormat().colorSpace() == QVideoFrameFormat::ColorSpace_BT709;
    // Y' and C scaled to 0..1 and -0.5..0.5, then the matrix of the colour space.
    const double ys = full ? 1.0 / 255 : 1.0 / 219, yo = full ? 0 : 16;
    const double cs = full ? 1.0 / 255 : 1.0 / 224;
    const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
    const double rv = 2 * (1 - kr), bu = 2 * (1 - kb), gu = -2 * (1 - kb) * kb / kg, gv = -2 * (1 - kr) * kr / kg;
    QImage out(w, h, QImage::Format_RGB888);
    // Chroma of every row or of every second one. Qt hands a 4:2:2 picture of
    // full range (Motion JPEG) over as 4:2:0: its planes, in one block, show
    // it by where the second one starts (a whole picture's height of rows
    // after the first).
    int chromaRows = fmt == QVideoFrameFormat::Format_YUV422P ? 1 : 2;
    if (!nv12 && chromaRows == 2 && full && frame.planeCount() >= 3) {
        const std::ptrdiff_t gap = frame.bits(2) - frame.bits(1);
        const std::ptrdiff_t rows = std::ptrdiff_t(frame.bytesPerLine(1)) * h;
        if (gap >= rows && gap < rows + 65536)
            chromaRows = 1;
    }
    const uchar* yp = frame.bits(0);
    const uchar* up = frame.bits(1);
    const uchar* vp = nv12 ? up + 1 : frame.bits(2);
    const int ys0 = frame.bytesPerLine(0), us = frame.bytesPerLine(1), vs = nv12 ? us : frame.bytesPerLine(2);
    const int step = nv12 ? 2 : 1;
    if (!yp || !up || !vp || out.isNull()) {
        frame.unmap();
        return {};
    }
    auto clamp = [](double v) { return uchar(std::clamp(v * 255 + 0.5, 0.0, 255.0)); };
    for (int y = 0; y < h; ++y) {
        const uchar* yr = yp + std::ptrdiff_t(y) * ys0;
        const uchar* ur = up + std::ptrdiff_t(y / chromaRows) * us;
        const uchar* vr = vp + std::ptrdiff_t(y / chromaRows) * vs;
        uchar* o = out.scanLine(y);
        for (int x = 0; x < w; ++x) {
            const double l = (yr[x] - yo) * ys;
            const double u = (ur[(x / 2) * step] - 128) * cs, v = (vr[(x / 2) * step] - 128) * cs;
            o[3 * x] = clamp(l + rv * v);
            o[3 * x + 1] = clamp(l + gu * u + gv * v);
            o[3 * x + 2] = clamp(l + bu * u);
        }
    }
    frame.unmap();
    return out;
}

} // namespace

void chooseMediaBackend()
{
    if (!std::getenv("QT_MEDIA_BACKEND"))
        ::setenv("QT_MEDIA_BACKEND", "ffmpeg", 0);
}

bool hasSoundOutput()
{
    chooseMediaBackend();
    return !QMediaDevices::audioOutputs().isEmpty();
}

QtMoviePlayer::QtMoviePlayer(const QString& path, bool withSound, QObject* parent) : QObject(parent)
{
    chooseMediaBackend();
    player_ = std::make_unique<QMediaPlayer>();
    sink_ = std::make_unique<QVideoSink>();
    player_->setVideoSink(sink_.get());
    if (withSound && hasSoundOutput()) {
        audio_ = std::make_unique<QAudioOutput>(QMediaDevices::defaultAudioOutput());
        player_->setAudioOutput(audio_.get());
    }
    // Frames arrive on the main thread (the sink lives there).
    connectSignal(sink_.get(), "videoFrameChanged(QVideoFrame)", this, [this] { takeFrame(); });
    connectSignal(player_.get(), "mediaStatusChanged(QMediaPlayer::MediaStatus)", this, [this] {
        switch (player_->mediaStatus()) {
        case QMediaPlayer::LoadedMedia:
            // Paused at the start, the player shows the first frame.
            if (player_->playbackState() == QMediaPlayer::StoppedState)
                player_->pause();
            break;
        case QMediaPlayer::EndOfMedia: atEnd(); break;
        default: break;
        }
    });
    connectSignal(player_.get(), "playbackStateChanged(QMediaPlayer::PlaybackState)", this, [this] {
        if (playingChanged)
            playingChanged();
    });
    player_->setSource(QUrl::fromLocalFile(path));
}

QtMoviePlayer::~QtMoviePlayer()
{
    if (player_) {
        player_->stop();
        player_->setVideoSink(nullptr);
        player_->setAudioOutput(nullptr);
    }
}

void QtMoviePlayer::play()
{
    player_->play();
}

void QtMoviePlayer::pause()
{
    player_->pause();
}

bool QtMoviePlayer::isPlaying() const
{
    return player_->playbackState() == QMediaPlayer::PlayingState;
}

void QtMoviePlayer::togglePlayback()
{
    if (isPlaying())
        pause();
    else
        play();
}

double QtMoviePlayer::currentSeconds() const
{
    return double(player_->position()) / 1000.0;
}

void QtMoviePlayer::seek(double seconds)
{
    player_->setPosition(qint64(seconds * 1000.0 + 0.5));
}

double QtMoviePlayer::durationSeconds() const
{
    return double(player_->duration()) / 1000.0;
}

QString QtMoviePlayer::errorString() const
{
    return player_->error() == QMediaPlayer::NoError ? QString() : player_->errorString();
}

void QtMoviePlayer::atEnd()
{
    // Back to the first frame, stopped there.
    player_->setPosition(0);
    player_->pause();
    if (reachedEnd)
        reachedEnd();
}

void QtMoviePlayer::takeFrame()
{
    const QVideoFrame f = sink_->videoFrame();
    if (!f.isValid())
        return;
    QImage picture = planarToImage(f);
    if (picture.isNull())
        picture = f.toImage();
    if (picture.isNull())
        return;
    frame_ = std::move(picture);
    ++frames_;
    if (frameShown)
        frameShown();
}

QtMoviePlayerView::QtMoviePlayerView(const QString& path, QWidget* parent, bool withSound)
    : QWidget(parent), player_(path, withSound)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    player_.frameShown = [this] { update(); };
    player_.reachedEnd = [this] {
        if (reachedEnd)
            reachedEnd();
    };
    overlay_ = new QWidget(this);
    overlay_->setAttribute(Qt::WA_NoSystemBackground);
    overlay_->setGeometry(rect());
}

void QtMoviePlayerView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    const QImage& frame = player_.currentFrame();
    if (frame.isNull())
        return;
    QSize s = frame.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, frame);
}

void QtMoviePlayerView::resizeEvent(QResizeEvent*)
{
    overlay_->setGeometry(rect());
}

void QtMoviePlayerView::setOverlay(QWidget* overlay)
{
    if (!overlay || overlay == overlay_)
        return;
    delete overlay_;
    overlay_ = overlay;
    overlay_->setParent(this);
    overlay_->setGeometry(rect());
    overlay_->show();
}

void QtMoviePlayerView::toggleFullScreen()
{
    if (!fullScreen_) {
        home_ = parentWidget();
        homeGeometry_ = geometry();
        QScreen* screen = window() ? window()->screen() : QGuiApplication::primaryScreen();
        setParent(nullptr, Qt::Window | Qt::FramelessWindowHint);
        if (screen)
            setGeometry(screen->geometry());
        showFullScreen();
        fullScreen_ = true;
    } else {
        fullScreen_ = false;
        showNormal();
        setParent(home_, Qt::Widget);
        setGeometry(homeGeometry_);
        show();
        if (QWidget* w = window())
            w->activateWindow();
    }
    overlay_->setFocus();
}

} // namespace kv::qt
