#pragma once
// A movie played inside another view: Qt Multimedia's player on its FFmpeg
// backend, its frames drawn by the view itself (a video sink, no native
// window), its sound through the computer's default output where one exists.
// A transparent overlay lies over the whole picture for the host's own
// handling of the mouse and keys. Qt Multimedia is opened at its first call,
// so its classes are reached through functions and named signals only.
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class QMediaPlayer;
class QVideoSink;
class QAudioOutput;

namespace kv::qt {

// Chooses Qt Multimedia's FFmpeg backend (the GStreamer one fails without
// plug-ins Debian installs apart) unless QT_MEDIA_BACKEND says otherwise;
// takes effect only before the first use of Qt Multimedia, so the program
// calls it at start and every player again.
void chooseMediaBackend();
// Whether the computer lists a sound output (a player attaches one only then:
// the FFmpeg backend fails with an output and no device behind it).
bool hasSoundOutput();

class QtMoviePlayerView : public QWidget {
public:
    // A player of the movie file, stopped at its start; with sound when the
    // computer has an output and `withSound` is set.
    QtMoviePlayerView(const QString& path, QWidget* parent, bool withSound = true);
    ~QtMoviePlayerView() override;

    void play();
    void pause();
    bool isPlaying() const;
    // Playing at rate 1 when stopped, stopped otherwise.
    void togglePlayback();
    // The player's time in seconds, and moving it.
    double currentSeconds() const;
    void seek(double seconds);
    double durationSeconds() const;
    // The last frame the player handed over (null before the first one), and
    // how many it handed over since the view was made.
    const QImage& currentFrame() const { return frame_; }
    std::int64_t framesShown() const { return frames_; }
    // The player's error in words, empty without one.
    QString errorString() const;
    bool hasSound() const { return audio_ != nullptr; }

    // Full-screen mode: the view leaves its parent for a window of the whole
    // screen, and goes back to its place.
    void toggleFullScreen();
    bool isFullScreenView() const { return fullScreen_; }

    // The overlay over the whole view (the view owns it and keeps it over
    // its whole bounds); its handlers are the host's. Until one is set, a
    // plain one.
    QWidget* overlay() const { return overlay_; }
    void setOverlay(QWidget* overlay);
    // Called at the end of the movie, after the player went back to its first
    // frame (the default at the end).
    std::function<void()> reachedEnd;
    // Called after each new frame and each change of playing.
    std::function<void()> changed;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void takeFrame();
    void atEnd();

    std::unique_ptr<QMediaPlayer> player_;
    std::unique_ptr<QVideoSink> sink_;
    std::unique_ptr<QAudioOutput> audio_;
    QWidget* overlay_ = nullptr;
    QImage frame_;
    std::int64_t frames_ = 0;
    bool fullScreen_ = false;
    QPointer<QWidget> home_;
    QRect homeGeometry_;
};

} // namespace kv::qt
