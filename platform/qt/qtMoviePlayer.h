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

// The player itself: plays a movie file at the movie's own speed by the
// clock, with its sound where the computer has an output, handing over each
// frame it shows.
class QtMoviePlayer : public QObject {
public:
    // A player of the movie file, stopped at its first frame; with sound when
    // the computer has an output and `withSound` is set.
    explicit QtMoviePlayer(const QString& path, bool withSound = true, QObject* parent = nullptr);
    ~QtMoviePlayer() override;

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
    // how many it handed over since it was made.
    const QImage& currentFrame() const { return frame_; }
    std::int64_t framesShown() const { return frames_; }
    // The player's error in words, empty without one.
    QString errorString() const;
    bool hasSound() const { return audio_ != nullptr; }

    // Called at the end of the movie, after the player went back to its first
    // frame and stopped there.
    std::function<void()> reachedEnd;
    // Called after each new frame, and after each change of playing.
    std::function<void()> frameShown;
    std::function<void()> playingChanged;

private:
    void takeFrame();
    void atEnd();

    std::unique_ptr<QMediaPlayer> player_;
    std::unique_ptr<QVideoSink> sink_;
    std::unique_ptr<QAudioOutput> audio_;
    QImage frame_;
    std::int64_t frames_ = 0;
};

// A movie played inside another view: the player's frames drawn by the view.
class QtMoviePlayerView : public QWidget {
public:
    QtMoviePlayerView(const QString& path, QWidget* parent, bool withSound = true);

    QtMoviePlayer& player() { return player_; }
    void play() { player_.play(); }
    void pause() { player_.pause(); }
    bool isPlaying() const { return player_.isPlaying(); }
    void togglePlayback() { player_.togglePlayback(); }
    double currentSeconds() const { return player_.currentSeconds(); }
    void seek(double seconds) { player_.seek(seconds); }
    double durationSeconds() const { return player_.durationSeconds(); }
    const QImage& currentFrame() const { return player_.currentFrame(); }
    std::int64_t framesShown() const { return player_.framesShown(); }

    // Full-screen mode: the view leaves its parent for a window of the whole
    // screen, and goes back to its place.
    void toggleFullScreen();
    bool isFullScreenView() const { return fullScreen_; }

    // The overlay over the whole view (the view owns it and keeps it over
    // its whole bounds); its handlers are the host's. Until one is set, a
    // plain one.
    QWidget* overlay() const { return overlay_; }
    void setOverlay(QWidget* overlay);
    // Called at the end of the movie (the player is then back at its start).
    std::function<void()> reachedEnd;

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    QtMoviePlayer player_;
    QWidget* overlay_ = nullptr;
    bool fullScreen_ = false;
    QPointer<QWidget> home_;
    QRect homeGeometry_;
};

} // namespace kv::qt
