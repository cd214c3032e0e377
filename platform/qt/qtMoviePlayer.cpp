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

#include <cstdlib>

#include "platform/qt/signalRelay.h"

namespace kv::qt {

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
    QImage picture = f.toImage();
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
