#pragma once
// The movie recorder's window on Qt: "BioImageMovie.ui" with the live frame
// view (the frame fitted into it with its aspect kept, on black, the
// detection overlay above it) and the player view (the last recording's frame
// at the slider's time) made in place of the file's placeholders; the run
// buttons, the folder and save panels and the time slider. Each frame of a
// run and its end are shown as the worker hands them over; a 50 ms timer
// follows runs started elsewhere.
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <vector>

#include "foundation/wincNS.h"

class MovieDecoder;
class MovieRecorderWindow;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QToolButton;

class BioImageMovieController : public wincNS {
public:
    static void install();
    BioImageMovieController();
    ~BioImageMovieController() override;
    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
    MovieRecorderWindow* movieWindow() const;

    // The button actions (a button's state decides).
    void monitor(bool on);
    void record(bool on);
    void savingRecord(bool on);
    void pause(bool on);
    void folderAction();
    // The camera's configuration dialog, then the camera set up again.
    void config();
    void saveAs();
    // The player to the time (seconds): slider, total-time field and frame.
    void seek(double seconds);
    // The player one recorded frame back (direction < 0) or on.
    void stepFrame(int direction);
    // Enables the buttons for a run (monitor, record, or record into the folder).
    void showRunning(bool record, bool saving);
    // The end of a run: buttons, and after a recording the player at its end.
    void showFinished();
    // A run has ended (the worker waits meanwhile): the end shown.
    void finishRun();
    // The timer's tick (public for tests): a run started elsewhere shows in
    // the buttons.
    void tick();
    // A run's frame: the live view redrawn and, while recording, the time
    // recorded so far.
    void showFrame();

    QPointer<QWidget> imageView, playerView;
    QPointer<QPushButton> monitorBn, recordBn, savingRecordBn, pauseBn, configBn, saveBn, folderBn;
    QPointer<QToolButton> stepBackBn, stepForwardBn;  // the player's frame stepping
    QPointer<QLineEdit> folderText;
    QPointer<QLabel> startTimeTE, totalSecTE;
    QPointer<QSlider> timeSlider;
    // The path the folder and save panels answer in tests (none: the panels).
    std::function<std::string(bool folder)> choosePath;

    // The player's current frame (RGBA rows from the top) and its size.
    std::vector<std::uint8_t> playerFrame;
    int playerWidth = 0, playerHeight = 0;

private:
    // A run button: on starts its run, off stops the run.
    void start(bool on, bool record, bool saving, QPushButton* button);
    QTimer timer_;
    bool wasRunning_ = false, lastRecord_ = false, lastSaving_ = false;
    std::unique_ptr<MovieDecoder> player_;
};
