#include "formats/BioImageMovieController.h"

#include <QFileDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "formats/MovieDecoder.h"
#include "formats/MovieRecorderWindow.h"
#include "formats/tiffPages.h"
#include "foundation/alert.h"
#include "image/live/BioImageOnline.h"
#include "platform/qt/qtCanvas.h"

namespace {

// A picture of width x height fitted into bounds with its aspect kept, centred.
QRectF fitted(double width, double height, double bw, double bh)
{
    const double a = width / height;
    const QSizeF size = bw < bh * a ? QSizeF(bw, bw / a) : QSizeF(bh * a, bh);
    return QRectF((bw - size.width()) / 2, (bh - size.height()) / 2, size.width(), size.height());
}

// The live frame: drawn by the controller, the overlay above it.
class BioImageImageView : public QWidget {
public:
    BioImageImageView(BioImageMovieController* c, QWidget* parent) : QWidget(parent), controller_(c) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        MovieRecorderWindow* w = controller_ ? controller_->movieWindow() : nullptr;
        if (!w)
            return;
        BioImageOnline& cam = w->recorder.camera();
        std::vector<std::uint8_t> rgb;
        tiffpages::Region g;
        {
            std::lock_guard<std::mutex> lock(cam.transferLock);
            g = tiffpages::frameRegion(cam, false);
            if (g.width <= 0 || g.height <= 0 || cam.hasNoData())
                return;
            rgb.assign(std::size_t(g.width * g.height * 3), 0);
            tiffpages::renderedColor(cam, cam.currentFrame, g, rgb.data());
        }
        const QImage frame(rgb.data(), int(g.width), int(g.height), int(g.width) * 3, QImage::Format_RGB888);
        const QRectF dest = fitted(double(g.width), double(g.height), width(), height());
        p.drawImage(dest, frame);
        // The box in unit coordinates of the frame, over the frame as drawn
        // (not over the bars beside it), so it stays on what was found.
        kv::QtCanvas canvas(p);
        canvas.saveState();
        canvas.translate(dest.x(), dest.y());
        w->recorder.overlay.draw(canvas, dest.width(), dest.height());
        canvas.restoreState();
    }

private:
    BioImageMovieController* controller_;
};

// The player: the last recording's frame at the slider's time.
class BioImagePlayerView : public QWidget {
public:
    BioImagePlayerView(BioImageMovieController* c, QWidget* parent) : QWidget(parent), controller_(c) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        if (!controller_ || controller_->playerFrame.empty() || controller_->playerWidth <= 0)
            return;
        const QImage frame(controller_->playerFrame.data(), controller_->playerWidth, controller_->playerHeight,
                           controller_->playerWidth * 4, QImage::Format_RGBA8888);
        p.drawImage(fitted(controller_->playerWidth, controller_->playerHeight, width(), height()), frame);
    }

private:
    BioImageMovieController* controller_;
};

}  // namespace

BioImageMovieController::BioImageMovieController()
{
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
}

BioImageMovieController::~BioImageMovieController() = default;

MovieRecorderWindow* BioImageMovieController::movieWindow() const
{
    return dynamic_cast<MovieRecorderWindow*>(windowt_);
}

bool BioImageMovieController::initWithWindowNibName(const std::string& nibName, windowT* w)
{
    if (!wincNS::initWithWindowNibName(nibName, w))
        return false;
    QWidget* top = widget();
    if (!top)
        return true;
    auto replace = [top](const char* name, QWidget* made) {
        QWidget* placeholder = top->findChild<QWidget*>(name);
        made->setGeometry(placeholder ? placeholder->geometry() : QRect(0, 0, 100, 100));
        made->setObjectName(name);
        delete placeholder;
        made->show();
        return made;
    };
    imageView = replace("imageView", new BioImageImageView(this, top));
    playerView = replace("playerView", new BioImagePlayerView(this, top));
    playerView->hide();
    // The player's frame-stepping buttons, at its lower left.
    auto stepButton = [this](QStyle::StandardPixmap icon, int direction, int x) {
        auto* b = new QToolButton(playerView);
        b->setIcon(b->style()->standardIcon(icon));
        b->setAutoRaise(true);
        b->setGeometry(x, playerView->height() - 26, 24, 24);
        QObject::connect(b, &QToolButton::clicked, this, [this, direction] { stepFrame(direction); });
        return b;
    };
    stepBackBn = stepButton(QStyle::SP_MediaSeekBackward, -1, 2);
    stepForwardBn = stepButton(QStyle::SP_MediaSeekForward, 1, 28);
    monitorBn = top->findChild<QPushButton*>("monitorBn");
    recordBn = top->findChild<QPushButton*>("recordBn");
    savingRecordBn = top->findChild<QPushButton*>("savingRecordBn");
    pauseBn = top->findChild<QPushButton*>("pauseBn");
    configBn = top->findChild<QPushButton*>("configBn");
    saveBn = top->findChild<QPushButton*>("saveBn");
    folderBn = top->findChild<QPushButton*>("folderBn");
    folderText = top->findChild<QLineEdit*>("folderText");
    startTimeTE = top->findChild<QLabel*>("startTimeTE");
    totalSecTE = top->findChild<QLabel*>("totalSecTE");
    timeSlider = top->findChild<QSlider*>("timeSlider");
    auto toggled = [this](QPushButton* b, void (BioImageMovieController::*f)(bool)) {
        if (b)
            QObject::connect(b, &QPushButton::clicked, this, [this, b, f] { (this->*f)(b->isChecked()); });
    };
    toggled(monitorBn, &BioImageMovieController::monitor);
    toggled(recordBn, &BioImageMovieController::record);
    toggled(savingRecordBn, &BioImageMovieController::savingRecord);
    toggled(pauseBn, &BioImageMovieController::pause);
    if (folderBn)
        QObject::connect(folderBn, &QPushButton::clicked, this, [this] { folderAction(); });
    if (saveBn)
        QObject::connect(saveBn, &QPushButton::clicked, this, [this] { saveAs(); });
    // Every change of the slider (dragged, clicked or keyed) seeks; seek's own
    // setting of the slider is silent.
    if (timeSlider)
        QObject::connect(timeSlider, &QSlider::valueChanged, this, [this](int ms) { seek(ms / 1000.0); });
    if (configBn) {
        QObject::connect(configBn, &QPushButton::clicked, this, [this] { config(); });
        MovieRecorderWindow* m = movieWindow();
        configBn->setVisible(m && m->recorder.camera().hasConfigDialog());
    }
    if (MovieRecorderWindow* m = movieWindow(); m && folderText) {
        const std::string* folder = m->recorder.params.get("folderPath").asString();
        folderText->setText(QString::fromStdString(folder ? *folder : std::string()));
    }
    if (saveBn)
        saveBn->setEnabled(false);
    if (pauseBn)
        pauseBn->setEnabled(false);
    if (timeSlider)
        timeSlider->setEnabled(false);
    // Without a detection model the overlay stays empty, and the window says why.
    if (auto* notice = top->findChild<QLabel*>("detectionNotice"); notice && movieWindow())
        notice->setText(QString::fromStdString(movieWindow()->recorder.detectionNotice));
    // Each frame of a run is shown while the worker waits (the controller
    // may be gone by then).
    if (MovieRecorderWindow* m = movieWindow()) {
        m->recorder.frameShown = [self = QPointer<BioImageMovieController>(this)] {
            if (self)
                self->showFrame();
        };
        m->recorder.runEnded = [self = QPointer<BioImageMovieController>(this)] {
            if (self)
                self->finishRun();
        };
    }
    timer_.start();
    return true;
}

void BioImageMovieController::start(bool on, bool record, bool saving, QPushButton* button)
{
    MovieRecorderWindow* m = movieWindow();
    if (!m)
        return;
    if (!on) {
        m->recorder.stop();
        return;
    }
    if (m->recorder.isRunning())
        return;
    if (m->startRun(record, saving) != 0) {
        if (button)
            button->setChecked(false);
        return;
    }
    showRunning(record, saving);
}

void BioImageMovieController::monitor(bool on) { start(on, false, false, monitorBn); }
void BioImageMovieController::record(bool on) { start(on, true, false, recordBn); }
void BioImageMovieController::savingRecord(bool on) { start(on, true, true, savingRecordBn); }

void BioImageMovieController::pause(bool on)
{
    if (MovieRecorderWindow* m = movieWindow())
        m->recorder.pause(on);
}

void BioImageMovieController::folderAction()
{
    MovieRecorderWindow* m = movieWindow();
    if (!m)
        return;
    std::string path;
    if (choosePath) {
        path = choosePath(true);
    } else {
        QFileDialog panel(widget(), QStringLiteral("movie file location?"));
        panel.setFileMode(QFileDialog::Directory);
        panel.setOption(QFileDialog::ShowDirsOnly);
        panel.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
        if (folderText)
            panel.setDirectory(folderText->text());
        if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty())
            path = panel.selectedFiles().first().toStdString();
    }
    if (path.empty())
        return;
    m->recorder.setParam("folderPath", path);
    if (folderText)
        folderText->setText(QString::fromStdString(path));
}

void BioImageMovieController::config()
{
    MovieRecorderWindow* m = movieWindow();
    if (!m)
        return;
    m->recorder.camera().configDialog(m->window());
    m->recorder.setupCamera();
}

void BioImageMovieController::saveAs()
{
    MovieRecorderWindow* m = movieWindow();
    if (!m || m->recorder.lastMoviePath.empty() || m->recorder.lastMoviePath != m->recorder.tempPath)
        return;
    std::string path;
    if (choosePath) {
        path = choosePath(false);
    } else {
        QFileDialog panel(widget(), QStringLiteral("save a movie file"));
        panel.setAcceptMode(QFileDialog::AcceptSave);
        panel.setDefaultSuffix(QStringLiteral("mov"));
        panel.setNameFilter(QStringLiteral("*.mov"));
        panel.selectFile(QString::fromStdString(
            MovieRecorder::fileName(m->recorder.startSec, m->recorder.camera().cameraName())));
        if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty())
            path = panel.selectedFiles().first().toStdString();
    }
    if (path.empty())
        return;
    if (const int st = m->recorder.saveAs(path); st != 0) {
        // The recording stays where it was, to be saved again.
        alertForError(st);
    } else {
        // The player keeps the movie in its new place.
        player_.reset();
        m->recorder.lastMoviePath = path;
        if (saveBn)
            saveBn->setEnabled(false);
    }
}

void BioImageMovieController::seek(double seconds)
{
    MovieRecorderWindow* m = movieWindow();
    if (timeSlider) {
        const QSignalBlocker quiet(timeSlider);
        timeSlider->setValue(int(std::lround(seconds * 1000)));
    }
    if (totalSecTE)
        totalSecTE->setText(QString::fromStdString(MovieRecorderWindow::totalTimeText(seconds)));
    if (!m || m->recorder.lastMoviePath.empty())
        return;
    if (!player_) {
        player_ = std::make_unique<MovieDecoder>();
        if (!player_->open(m->recorder.lastMoviePath)) {
            player_.reset();
            return;
        }
    }
    double shown = 0;
    // The frame at the time; at or past the end, the last frame.
    const double last = std::max(0.0, m->recorder.lastDuration);
    if (player_->frameAt(std::min(seconds, last), playerFrame, shown)) {
        playerWidth = player_->info().width;
        playerHeight = player_->info().height;
    }
    if (playerView)
        playerView->update();
}

void BioImageMovieController::stepFrame(int direction)
{
    MovieRecorderWindow* m = movieWindow();
    if (!m || !timeSlider || m->recorder.lastFrameMs.empty())
        return;
    const std::vector<std::int64_t>& times = m->recorder.lastFrameMs;
    const std::int64_t now = timeSlider->value();
    std::int64_t to = now;
    if (direction < 0) {
        auto it = std::lower_bound(times.begin(), times.end(), now);
        if (it != times.begin())
            to = *(it - 1);
    } else {
        auto it = std::upper_bound(times.begin(), times.end(), now);
        if (it != times.end())
            to = *it;
    }
    if (to != now)
        seek(double(to) / 1000);
}

void BioImageMovieController::showRunning(bool record, bool saving)
{
    wasRunning_ = true;
    lastRecord_ = record;
    lastSaving_ = saving;
    player_.reset();
    if (playerView)
        playerView->hide();
    if (imageView)
        imageView->show();
    if (monitorBn)
        monitorBn->setEnabled(!record);
    if (recordBn)
        recordBn->setEnabled(record && !saving);
    if (savingRecordBn)
        savingRecordBn->setEnabled(saving);
    if (pauseBn)
        pauseBn->setEnabled(record);
    if (saveBn)
        saveBn->setEnabled(false);
    if (configBn)
        configBn->setEnabled(false);
    if (timeSlider) {
        const QSignalBlocker quiet(timeSlider);
        timeSlider->setEnabled(false);
        timeSlider->setValue(0);
    }
    if (startTimeTE)
        startTimeTE->clear();
}

void BioImageMovieController::showFinished()
{
    MovieRecorderWindow* m = movieWindow();
    for (QPushButton* b : {savingRecordBn.data(), recordBn.data(), monitorBn.data()})
        if (b) {
            b->setEnabled(true);
            b->setChecked(false);
        }
    if (pauseBn) {
        pauseBn->setEnabled(false);
        pauseBn->setChecked(false);
    }
    if (configBn)
        configBn->setEnabled(true);
    if (saveBn)
        saveBn->setEnabled(m && m->recorder.saveEnabled);
    if (!m || !lastRecord_ || m->recorder.lastMoviePath.empty())
        return;
    if (imageView)
        imageView->hide();
    if (playerView)
        playerView->show();
    const double duration = std::max(0.0, m->recorder.lastDuration);
    if (timeSlider) {
        const QSignalBlocker quiet(timeSlider);
        timeSlider->setRange(0, int(std::lround(duration * 1000)));
        timeSlider->setPageStep(std::max(1, timeSlider->maximum() / 10));  // a click on the track moves a tenth
        timeSlider->setEnabled(true);
    }
    seek(duration);
}

void BioImageMovieController::tick()
{
    MovieRecorderWindow* m = movieWindow();
    if (!m)
        return;
    const bool running = m->recorder.isRunning();
    // The camera's image changed (its display range, say): the frame is drawn again.
    if (m->recorder.imageChanged.exchange(false) && imageView && !running)
        imageView->update();
    // A run started by a message or another copy of the program shows as one started here.
    if (running && !wasRunning_)
        showRunning(m->recorder.runRecords, m->recorder.runSaves);
    if (running) {
        if (lastRecord_ && m->recorder.startSec > 0 && startTimeTE && startTimeTE->text().isEmpty())
            startTimeTE->setText(QString::fromStdString(MovieRecorderWindow::startTimeText(m->recorder.startSec)));
    } else if (wasRunning_) {
        // The worker's end shows the run's end (served here when it waits).
        m->recorder.waitForRun();
    }
}

void BioImageMovieController::finishRun()
{
    wasRunning_ = false;
    if (MovieRecorderWindow* m = movieWindow())
        lastRecord_ = m->recorder.runRecords;  // also for a run too short for the timer to see
    showFinished();
}

void BioImageMovieController::showFrame()
{
    MovieRecorderWindow* m = movieWindow();
    if (!m)
        return;
    if (imageView)
        imageView->update();
    // The time recorded so far.
    if (m->recorder.runRecords && m->recorder.startSec > 0 && totalSecTE)
        totalSecTE->setText(QString::fromStdString(MovieRecorderWindow::totalTimeText(m->recorder.recordedSec)));
}

void BioImageMovieController::install()
{
    MovieRecorderWindow::makeController() = [] { return new BioImageMovieController(); };
}

extern "C" {
bool kdBioImageMovieControllerInstalled = (BioImageMovieController::install(), true);
}
