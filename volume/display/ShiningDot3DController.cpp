/*
 * Draws the projections of the last completed splat pass as coloured, optionally stereo panels and
 * connects the viewer to its window. A changed field goes through action, which stores it and for
 * most keys starts a new pass. A repaint enters drawScene, which has the picture rebuilt from
 * screenBuf and then lays it over the view as a texture. The pass and the drawing share screenBuf,
 * so it is read under screenBufLock. The window side is optional: the drawing works from
 * viewBounds and leaves its result in picture_.
 */
#include "volume/display/ShiningDot3DController.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "foundation/Pref.h"
#include "image/lut/ColorLut.h"
#include "image/sequence/SeqImage.h"
#include "volume/display/Display3DMetalViewNS.h"

namespace {

// The colours of a channel's table as an 8-bit colour table.
QList<QRgb> colourTable(SeqImage& im, int channel)
{
    const DisplayRangeRecord* r = im.displayRangeRecord(channel);
    // A channel without a display range record takes the default table; when no table is found at
    // all, the loop below fills in a plain grey ramp.
    const ColorLutRef lut = ColorLut::lutOfIndex(r ? r->lutIndex : ColorLut::defaultIndex, nullptr);
    QList<QRgb> t(256);
    for (int i = 0; i < 256; ++i) {
        if (lut) {
            const ColorLut::Entry e = lut->rgbU16(i);
            // The table holds 16-bit components, so the high byte is kept: 65535 becomes 255 and
            // 32768 becomes 128.
            t[i] = qRgb(e.x >> 8, e.y >> 8, e.z >> 8);
        } else {
            t[i] = qRgb(i, i, i);
        }
    }
    return t;
}

} // namespace

ShiningDot3DController::ShiningDot3DController(SeqImage* image, const kv::Value* archived)
    : Display3DControllerNS(image, archived)
{
}

ShiningDot3DController::~ShiningDot3DController()
{
    // The order matters: the disposing flag makes drawScene stop after clearing the background,
    // and the running pass is ended before the members it works with go away.
    setDisposing(true);
    abortCalcSync();
    if (view_) {
        view_->drawDelegate = nullptr;
        // The texture belongs to the view's GL context, so it can only be deleted while that
        // context is current; a texture_ of 0 means none was made.
        if (view_->context() && texture_) {
            view_->makeCurrent();
            view_->glDeleteTextures(1, &texture_);
            view_->doneCurrent();
        }
    }
}

double ShiningDot3DController::action(const std::string& key, double value)
{
    const double kept = ShiningDot3D::action(key, value);
    // Every field of the window recalculates.
    if (key != "zstackFrom" && key != "zstackTo")
        updateWithRecalc();
    return kept;
}

void ShiningDot3DController::awakeFromNib_mainbody()
{
    if (frame_ && image())
        frame_->setWindowTitle(QString::fromStdString("shiningDot3D: " + image()->title));
}

void ShiningDot3DController::storePreference()
{
    Pref(kv::Value("ShiningDot3DPref")).setValue(preferenceParams());
}

void ShiningDot3DController::setNeedsDisplay()
{
    if (view_)
        view_->update();
}

bool ShiningDot3DController::capturePicture(std::vector<std::uint8_t>& rgb, int& w, int& h)
{
    return view_ && rgbRowsOf(view_->metalViewImage(), rgb, w, h);
}

void ShiningDot3DController::enableRangeRows(int n)
{
    const bool autoContrast = param.get("autoContrast").boolValue();
    for (int i = 0; i < int(rangeRows_.size()); ++i) {
        const Display3DFrameNS::RangeRow& r = rangeRows_[std::size_t(i)];
        r.id->setEnabled(i < n);
        r.bottom->setEnabled(i < n && !autoContrast);
        r.top->setEnabled(i < n && !autoContrast);
    }
}

void ShiningDot3DController::drawView_mainbody()
{
    SeqImage* im = image();
    if (!im)
        return;
    // The range keys exist for four channels, so at most four projections are drawn.
    const int n = std::min(im->displayChannelCount(), 4);
    enableRangeRows(n);
    const rectT<double>& vb = viewBounds();
    const int VW = int(std::abs(vb.s.x)), VH = int(std::abs(vb.s.y));
    // A view with no width or height still gets a 1 x 1 picture, because a painter cannot work on
    // a null image.
    QImage pic(std::max(1, VW), std::max(1, VH), QImage::Format_ARGB32_Premultiplied);
    pic.fill(Qt::transparent);
    // Stored before the early returns, so they leave a transparent picture and not the previous
    // one. Painting detaches pic, so picture_ stays blank until the finished picture is assigned
    // at the end.
    picture_ = pic;
    if (n < 1)
        return;
    const int eyes = param.get("binocularSw").boolValue() ? 2 : 1;
    // Display mode 5 adds all channels up in one rectangle; other modes stack one row per channel.
    // An 800 x 600 view with two channels in stereo gives rectangles of 400 x 300.
    const int rows = im->displayMode() == 5 ? 1 : std::max(1, im->displayChannelCount());
    const double pw = double(VW) / eyes, ph = double(VH) / rows;
    {
        std::lock_guard lk(screenBufLock);
        for (int e = 0; e < eyes; ++e)
            if (int(screenBuf[std::size_t(e)].size()) < n)
                return;  // a pass for another display is on its way
    }
    const bool autoContrast = param.get("autoContrast").boolValue();
    const bool axes = param.get("showAxes").boolValue();
    QPainter p(&pic);
    // Drawn upwards: row 0 of a projection at the bottom of its rectangle.
    p.translate(0, VH);
    p.scale(1, -1);
    p.setRenderHint(QPainter::Antialiasing, false);
    for (int e = 0; e < eyes; ++e) {
        int W = 0, H = 0;
        for (int i = 0; i < n; ++i) {
            const int c = std::max(0, im->displayModeChannels(im->displayMode(), i).first);
            heapT<std::uint8_t> bytes;
            {
                // The lock covers the range search and the conversion to bytes, since a finishing
                // pass may replace the projections. Painting afterwards uses only the byte copy.
                std::lock_guard lk(screenBufLock);
                const matTb<float>& M = screenBuf[std::size_t(e)][std::size_t(i)];
                W = int(screenBuf[0][0].w_);
                H = int(screenBuf[0][0].h_);
                if (autoContrast && M.data() && M.count() > 0) {
                    // The extremes are written back as the channel's range, so the range fields
                    // show what auto contrast chose once the frame is refreshed below.
                    const auto [lo, hi] = std::minmax_element(M.data(), M.data() + M.count());
                    setParam(dispRangeBottomKeys[std::min(c, 3)], kv::Value(double(*lo)));
                    setParam(dynamicRangeKeys[std::min(c, 3)], kv::Value(double(*hi)));
                }
                const float lo = float(doubleParam(dispRangeBottomKeys[std::min(c, 3)])),
                            hi = float(doubleParam(dynamicRangeKeys[std::min(c, 3)]));
                if (shiningDotBytes(M, lo, hi, bytes) != 0)
                    continue;  // no memory for it: the panel is not drawn
            }
            // The size is taken from the first projection of eye 0, so the byte count is checked
            // before W x H bytes are read through it.
            if (W <= 0 || H <= 0 || !bytes.data() || bytes.count() < std::int64_t(W) * H)
                continue;
            // The image borrows the bytes without copying, so bytes must outlive it. The row
            // length W is passed because the rows are dense, while QImage otherwise expects rows
            // padded to four bytes.
            QImage indexed(bytes.data(), W, H, W, QImage::Format_Indexed8);
            indexed.setColorTable(colourTable(*im, c));
            const QRectF rect(e * pw, (rows > 1 ? i : 0) * ph, pw, ph);
            // The first channel is laid down normally and later ones are added, saturating at full
            // intensity. In a rectangle of its own a channel meets transparent pixels, where
            // adding gives the same result.
            p.setCompositionMode(i == 0 ? QPainter::CompositionMode_SourceOver : QPainter::CompositionMode_Plus);
            p.drawImage(rect, indexed);
            if (axes) {
                p.save();
                // Without the clip an axis could run into the rectangle of the neighbouring
                // channel or eye.
                p.setClipRect(rect);
                p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                p.setPen(QPen(QColor::fromRgbF(0.5625085831998169f, 0.5625085831998169f, 0.5625085831998169f, 0.4f), 1));
                // Takes a stack point through the eye's column-major matrix, divides by the fourth
                // coordinate unless it is 0, and scales output pixels to the rectangle. With W =
                // 200 and a rectangle 400 wide, output x 50 lands 100 to the right of its left
                // edge.
                auto at = [&](float x, float y, float z) {
                    const float* m = mats[e];
                    const float X = m[0] * x + m[4] * y + m[8] * z + m[12], Y = m[1] * x + m[5] * y + m[9] * z + m[13];
                    const float Wq = m[3] * x + m[7] * y + m[11] * z + m[15];
                    const float qx = Wq != 0 ? X / Wq : X, qy = Wq != 0 ? Y / Wq : Y;
                    return QPointF(W ? rect.x() + (qx - std::min(W, 0)) * rect.width() / std::abs(W) : rect.x(),
                                   H ? rect.y() + (qy - std::min(H, 0)) * rect.height() / std::abs(H) : rect.y());
                };
                const QPointF o = at(0, 0, 0);
                p.drawLine(o, at(float(std::abs(imgR.s.x)), 0, 0));
                p.drawLine(o, at(0, float(std::abs(imgR.s.y)), 0));
                p.drawLine(o, at(0, 0, float(zN)));
                p.restore();
            }
        }
    }
    p.end();
    picture_ = pic;
    if (autoContrast && frame_)
        frame_->refresh();
}

void ShiningDot3DController::drawScene(Display3DMetalView& view)
{
    view.clearToBackground(param.get("backgroundColor"));
    if (disposing() || !awakeFromNibCompleted)
        return;
    drawView();
    const qreal dpr = view.devicePixelRatioF();
    // Widget sizes are in logical units and the viewport in device pixels: 720 wide at a ratio of
    // 2 is 1440.
    view.glViewport(0, 0, int(view.width() * dpr), int(view.height() * dpr));
    // The same premultiplied bytes, taken as they are by the texture.
    QImage rgba = picture_.convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    rgba.reinterpretAsFormat(QImage::Format_RGBA8888);
    view.drawPictureOverView(rgba, texture_);
}

void ShiningDot3DController::showWindow()
{
    showViewWindow(
        view_, 720, 640,
        [this](Display3DFrameNS& f, QHBoxLayout* row) {
            f.addSwitch(row, "autoContrast", "auto contrast");
            f.addSwitch(row, "distanceAware", "distance");
            f.addSwitch(row, "fftSw", "band filter");
            f.addField(row, "fftRatio", "band %", 0, 100, 1, 0);
            f.addField(row, "fftThick", "width %", 0, 100, 1, 0);
            f.addSwitch(row, "showAxes", "axes");
            f.addSwitch(row, "binocularSw", "stereo");
            auto* help = new QPushButton("?", &f);
            help->setFixedWidth(28);
            // The frame is the connection's context object, so the connection ends when the frame
            // is destroyed.
            QObject::connect(help, &QPushButton::clicked, &f, [this] { this->help(); });
            row->addWidget(help);
        },
        &rangeRows_, [this](Display3DMetalView& view) { drawScene(view); }, [this] { followCamera(); });
}

void installShiningDot3D()
{
    // No menu item opens it: windows saved with an image come back with it.
    SeqImage::dependantClasses()["ShiningDot3DController"] = [](SeqImage& seq, const kv::Value& parameters) -> windowT* {
        // An image that already has this viewer among its dependants does not get a second one.
        if (!seq.dependants.count("ShiningDot3DController"))
            new ShiningDot3DController(&seq, parameters.isNull() ? nullptr : &parameters);
        return nullptr;
    };
}
