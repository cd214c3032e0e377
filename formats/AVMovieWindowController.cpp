#include "formats/AVMovieWindowController.h"

#include "image/document/BioImage.h"
#include "volume/display/Display3DMovie.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDrag>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cmath>
#include <filesystem>

#include <unistd.h>

#include "formats/SeqImageMovie.h"
#include "platform/fileIO.h"
#include "platform/qt/qtHost.h"
#include "platform/qt/qtMoviePlayer.h"
#include "platform/url.h"

namespace {

// Seeks are made at nanosecond resolution.
constexpr double kTimeScale = 1e9;

std::string leafName(const std::string& path)
{
    return std::filesystem::path(path).filename().string();
}

double roundedToTimeScale(double seconds)
{
    return std::round(seconds * kTimeScale) / kTimeScale;
}

} // namespace

MoviePlayerViewNS::MoviePlayerViewNS(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void MoviePlayerViewNS::setPicture(QImage image)
{
    picture_ = std::move(image);
    update();
}

QSize MoviePlayerViewNS::sizeHint() const
{
    return picture_.isNull() ? QSize(320, 240) : picture_.size();
}

void MoviePlayerViewNS::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (picture_.isNull())
        return;
    // The whole picture, as large as the view allows, centred.
    QSize s = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(target, picture_);
}

void MoviePlayerViewNS::mousePressEvent(QMouseEvent* e)
{
    pressed_ = e->button() == Qt::LeftButton;
    pressedAt_ = e->position().toPoint();
}

void MoviePlayerViewNS::mouseMoveEvent(QMouseEvent* e)
{
    if (!pressed_ || !(e->buttons() & Qt::LeftButton) ||
        (e->position().toPoint() - pressedAt_).manhattanLength() < QApplication::startDragDistance())
        return;
    pressed_ = false;
    if (dragOut)
        dragOut();
}

AVMovieWindowController::AVMovieWindowController(const std::string& url,
                                                 std::optional<kv::host::PasteboardWriter> pasteboardItem)
    : url_(url), pitem_(std::move(pasteboardItem))
{
    setObjectName(QStringLiteral("AVMovieWindow"));
    setAttribute(Qt::WA_DeleteOnClose);
    auto* content = new QWidget(this);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    playerView_ = new MoviePlayerViewNS(content);
    column->addWidget(playerView_, 1);
    auto* bar = new QHBoxLayout;
    bar->setContentsMargins(4, 2, 4, 2);
    backButton_ = new QPushButton(QStringLiteral("<|"), content);
    backButton_->setToolTip(QStringLiteral("One frame back"));
    playButton_ = new QPushButton(QStringLiteral("Play"), content);
    onButton_ = new QPushButton(QStringLiteral("|>"), content);
    onButton_->setToolTip(QStringLiteral("One frame on"));
    position_ = new QSlider(Qt::Horizontal, content);
    position_->setRange(0, 1000);
    bar->addWidget(backButton_);
    bar->addWidget(playButton_);
    bar->addWidget(onButton_);
    bar->addWidget(position_, 1);
    column->addLayout(bar);
    setCentralWidget(content);

    QObject::connect(playButton_, &QPushButton::clicked, this, [this] {
        if (isPlaying())
            pause();
        else
            play();
    });
    QObject::connect(backButton_, &QPushButton::clicked, this, [this] { stepFrame(-1); });
    QObject::connect(onButton_, &QPushButton::clicked, this, [this] { stepFrame(1); });
    QObject::connect(position_, &QSlider::sliderMoved, this, [this](int v) {
        moveTo(player_.info().durationSeconds * v / 1000.0);
    });
    playerView_->dragOut = [this] { dragWindow(); };
    awakeFromNib();
    makeTimeLink();
}

AVMovieWindowController* AVMovieWindowController::initWithURL(const std::string& url,
                                                              std::optional<kv::host::PasteboardWriter> pasteboardItem)
{
    auto* c = new AVMovieWindowController(url, std::move(pasteboardItem));
    c->show();
    return c;
}

AVMovieWindowController::~AVMovieWindowController()
{
    unlinkImages();
}

void AVMovieWindowController::makeTimeLink()
{
    seqLink_ = std::make_unique<ImageLink>();
    seqLink_->ownerController = this;
    seqLink_->absoluteTime = 1;
    addTimeBasedWindow(*this);
}

void AVMovieWindowController::unlinkImages()
{
    removeTimeBasedWindow(*this);
    if (seqLink_)
        breakTimeLinks(*seqLink_);
}

void AVMovieWindowController::awakeFromNib()
{
    const bool open = player_.open(url_);
    const QSize movie = open ? QSize(player_.info().width, player_.info().height) : QSize(320, 240);
    // The window's content takes the movie's size, the controls below it.
    playerView_->setMinimumSize(1, 1);
    const int controls = playButton_->sizeHint().height() + 4;
    resize(movie.width(), movie.height() + controls);
    setWindowTitle(QString::fromStdString(leafName(url_)));
    setWindowFilePath(QString::fromStdString(url_));
    if (open) {
        const MovieFileInfo& info = player_.info();
        if (info.software && *info.software == SeqImageMovie::ownSoftwareName && info.creationTime)
            creationDate_ = parseIsoTime(*info.creationTime);
        showFrameAt(0);
        // The player that plays it, with its sound where there is an output.
        playback_ = std::make_unique<kv::qt::QtMoviePlayer>(QString::fromStdString(url_));
        playback_->frameShown = [this] { played(); };
        playback_->playingChanged = [this] {
            playButton_->setText(isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play"));
        };
        playback_->reachedEnd = [this] { moveTo(0); };
    }
}

void AVMovieWindowController::play()
{
    if (!playback_)
        return;
    if (currentSeconds_ >= player_.info().durationSeconds)
        moveTo(0);
    playback_->seek(currentSeconds_);
    playback_->play();
}

void AVMovieWindowController::pause()
{
    if (!playback_ || !playback_->isPlaying())
        return;
    playback_->pause();
    // Stopped, the window shows the exact frame of the time.
    moveTo(playback_->currentSeconds());
}

bool AVMovieWindowController::isPlaying() const
{
    return playback_ && playback_->isPlaying();
}

void AVMovieWindowController::played()
{
    if (!isPlaying())
        return;
    const QImage& frame = playback_->currentFrame();
    if (!frame.isNull())
        playerView_->setPicture(frame);
    currentSeconds_ = playback_->currentSeconds();
    const double duration = player_.info().durationSeconds;
    if (duration > 0 && !position_->isSliderDown())
        position_->setValue(int(std::lround(1000.0 * currentSeconds_ / duration)));
    if (seqLink_)
        syncLinkedSequences(*seqLink_);
}

void AVMovieWindowController::stepFrame(int direction)
{
    if (!player_.isOpen())
        return;
    pause();
    const MovieFileInfo& info = player_.info();
    // A frame's duration by the stream's own count; the frame times decide.
    const double frame = info.frameCount > 0 && info.videoSeconds > 0 ? info.videoSeconds / double(info.frameCount)
                                                                       : 1.0 / 30;
    double shown = 0;
    if (!player_.frameTimeAt(currentSeconds_, shown))
        return;
    double target = shown;
    if (direction > 0) {
        // The first frame time after the one shown.
        for (int k = 1; k <= 4 && target <= shown; ++k) {
            double t = 0;
            if (!player_.frameTimeAt(shown + frame * k, t))
                return;
            target = t;
        }
        if (target <= shown)
            return;  // the last frame
    } else {
        if (shown <= 0)
            return;
        double t = 0;
        if (!player_.frameTimeAt(std::max(0.0, shown - frame * 0.5), t))
            return;
        target = t < shown ? t : std::max(0.0, shown - frame);
    }
    moveTo(target);
}

void AVMovieWindowController::showFrameAt(double seconds)
{
    double actual = 0;
    currentSeconds_ = std::max(0.0, seconds);
    if (!player_.frameAt(currentSeconds_, rgba_, actual))
        return;
    const MovieFileInfo& info = player_.info();
    QImage picture(rgba_.data(), info.width, info.height, info.width * 4, QImage::Format_RGBA8888);
    playerView_->setPicture(picture.copy());
    if (info.durationSeconds > 0 && !position_->isSliderDown())
        position_->setValue(int(std::lround(1000.0 * currentSeconds_ / info.durationSeconds)));
}

void AVMovieWindowController::moveTo(double seconds)
{
    showFrameAt(seconds);
    // Playing, the player goes on from there.
    if (isPlaying())
        playback_->seek(currentSeconds_);
    if (seqLink_)
        syncLinkedSequences(*seqLink_);
}

void AVMovieWindowController::closeEvent(QCloseEvent* e)
{
    if (playback_)
        playback_->pause();
    QMainWindow::closeEvent(e);
    // A closed player is no longer moved with the other windows; its links
    // end when it goes.
    if (e->isAccepted())
        removeTimeBasedWindow(*this);
}

kv::host::PasteboardWriters AVMovieWindowController::pasteboardWriters() const
{
    kv::host::PasteboardWriter item;
    if (pitem_) {
        item.data = pitem_->data;
        item.hasText = pitem_->hasText;
        item.text = pitem_->text;
        item.image = pitem_->image;
    }
    const std::string file = windowFilePath().toStdString();
    if (!file.empty()) {
        const std::string u = kv::fileUrl(file).text;
        item.data.emplace_back("text/uri-list", std::vector<std::uint8_t>(u.begin(), u.end()));
    }
    return {item};
}

void AVMovieWindowController::dragWindow()
{
    auto* drag = new QDrag(playerView_);
    drag->setMimeData(kv::qt::toMimeData(pasteboardWriters()));
    const QImage& picture = playerView_->picture();
    if (!picture.isNull())
        drag->setPixmap(QPixmap::fromImage(picture.scaled(128, 128, Qt::KeepAspectRatio)));
    drag->exec(Qt::CopyAction);
}

void AVMovieWindowController::saveAs()
{
    const std::string ext = std::filesystem::path(url_).extension().string();
    auto* panel = new QFileDialog(this, QString(), QString::fromStdString(leafName(url_)));
    panel->setAcceptMode(QFileDialog::AcceptSave);
    panel->setNameFilter(QStringLiteral("*") + QString::fromStdString(ext));
    panel->setDefaultSuffix(QString::fromStdString(ext.empty() ? ext : ext.substr(1)));
    panel->setWindowModality(Qt::WindowModal);  // a sheet on the window
    panel->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(panel, &QFileDialog::fileSelected, this,
                     [this](const QString& chosen) { saveCopyTo(chosen.toStdString()); });
    panel->open();
}

bool AVMovieWindowController::saveCopyTo(const std::string& path)
{
    std::error_code ec;
    if (std::filesystem::equivalent(url_, path, ec))
        return false;
    std::string temporary;
    const int fd = kv::createTemporaryBeside(path, temporary);
    if (fd < 0)
        return false;
    ::close(fd);
    if (!std::filesystem::copy_file(url_, temporary, std::filesystem::copy_options::overwrite_existing, ec) ||
        kv::replaceWithTemporary(temporary, path) != 0) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    setWindowTitle(QString::fromStdString(leafName(path)));
    setWindowFilePath(QString::fromStdString(path));
    return true;
}

double AVMovieWindowController::topUnixSec()
{
    if (creationDate_)
        return *creationDate_;
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

int AVMovieWindowController::seekToSec(double sec, double unixSec)
{
    double target = sec;
    if (unixSec > 0) {
        const double top = topUnixSec();
        if (top <= 0)
            return int(kStatusError);
        const double duration = player_.info().durationSeconds;
        if (!player_.isOpen() || !std::isfinite(duration))
            return int(kStatusError);
        target = sec + (unixSec - top);
        // Before the start is as much outside the movie as after its end.
        if (target > duration || target < 0)
            return int(kStatusError);
    }
    moveTo(roundedToTimeScale(target));
    return 0;
}

// The 3-D windows open their finished movies here.
extern "C" {
bool kdAVMovieWindowInstalled = (movieWindowMaker() =
                                     [](const std::string& path, BioImage* image) {
                                         AVMovieWindowController::initWithURL(
                                             path, image ? image->pasteboardItem() : std::nullopt);
                                     },
                                 true);
}
