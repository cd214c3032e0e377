#pragma once
// A plain movie player window: the movie played at its own speed by the
// clock, with its sound where the computer has a sound output, play and
// pause, a position bar and steps of one frame; a copy of the file saved
// under a new name, the window dragged out as the file, and seeks by the time
// link of image sequences, which use the movie's creation time as its start
// when this program wrote the movie. Stopped, moved or stepped, the window
// shows the exact frame of the time, decoded by the program's own reader.
#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "formats/MovieDecoder.h"
#include "image/document/ImageLink.h"
#include "platform/host.h"

class QSlider;
class QPushButton;
namespace kv::qt {
class QtMoviePlayer;
}

// The widget that shows the player's picture, kept at the movie's aspect.
class MoviePlayerViewNS : public QWidget {
public:
    explicit MoviePlayerViewNS(QWidget* parent = nullptr);
    void setPicture(QImage image);
    const QImage& picture() const { return picture_; }
    QSize sizeHint() const override;
    // Starts dragging the window out once the mouse moved far enough with the button down.
    std::function<void()> dragOut;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    QImage picture_;
    QPoint pressedAt_;
    bool pressed_ = false;
};

class AVMovieWindowController : public QMainWindow, public TimeBasedWindow {
public:
    // Opens the window on the movie; the pasteboard item it came from, if any,
    // goes along when the window is dragged out.
    explicit AVMovieWindowController(const std::string& url,
                                     std::optional<kv::host::PasteboardWriter> pasteboardItem = std::nullopt);
    ~AVMovieWindowController() override;

    static AVMovieWindowController* initWithURL(const std::string& url,
                                                std::optional<kv::host::PasteboardWriter> pasteboardItem = {});

    // The player, the window frame from the movie's size, the title and the
    // creation date of movies this program wrote.
    void awakeFromNib();
    const std::string& url() const { return url_; }
    MoviePlayerViewNS* playerView() const { return playerView_; }
    // The movie's record in the time link: no owner image, this window as
    // owner controller, linked by absolute time.
    ImageLink* seqLink() override { return seqLink_.get(); }
    std::string timeWindowTitle() override { return windowTitle().toStdString(); }
    // The creation date (seconds since 1970); none for movies of other programs.
    const std::optional<double>& creationDate() const { return creationDate_; }

    // The item given at creation with each type's data (or text), and the
    // movie's file URL.
    kv::host::PasteboardWriters pasteboardWriters() const;
    // Drags the window out: the movie's file and the item it came from.
    void dragWindow();
    // The save panel; on OK the movie is copied there.
    void saveAs();
    // Copies the movie to path; on success the window takes the new name. A
    // failed copy changes nothing and is not reported.
    bool saveCopyTo(const std::string& path);

    // The movie's start in seconds since 1970: its creation date, else now.
    double topUnixSec() override;
    // The player's current time in seconds.
    double curRelSec() override { return currentSeconds_; }
    // Seeks to sec, counted from unixSec when it is positive (the start of the
    // sequence that drives this movie): 0, or 256 when the movie has no start
    // time, its duration is unknown, or the target lies outside the movie.
    // The windows that follow the movie move with it.
    int seekToSec(double sec, double unixSec) override;

    // Playing (from the time shown), and stopping at the frame then shown.
    void play();
    void pause();
    bool isPlaying() const;
    // One frame on or back, stopped.
    void stepFrame(int direction);
    // The player that plays the movie; none for a file it cannot read.
    kv::qt::QtMoviePlayer* playback() const { return playback_.get(); }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    // The movie's time-link record, entered in the list of time-based windows.
    void makeTimeLink();
    // Breaks the record's links (its own and those of the windows that follow
    // it) and leaves the list of time-based windows.
    void unlinkImages();
    void showFrameAt(double seconds);
    // Shows the frame at a time and moves the windows linked to the movie.
    void moveTo(double seconds);
    // A frame the player showed while playing.
    void played();

    std::string url_;
    std::optional<kv::host::PasteboardWriter> pitem_;
    std::optional<double> creationDate_;
    std::unique_ptr<ImageLink> seqLink_;
    MovieDecoder player_;
    MoviePlayerViewNS* playerView_ = nullptr;
    std::unique_ptr<kv::qt::QtMoviePlayer> playback_;
    QPushButton* playButton_ = nullptr;
    QPushButton* backButton_ = nullptr;
    QPushButton* onButton_ = nullptr;
    QSlider* position_ = nullptr;
    double currentSeconds_ = 0;
    std::vector<std::uint8_t> rgba_;
};
