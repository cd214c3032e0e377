#include "platform/qt/qtButtonImages.h"

#include <QAbstractButton>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPalette>
#include <QToolButton>

#include <cmath>
#include <utility>

#include "platform/qt/qtHost.h"
#include "platform/resourceFolder.h"

namespace kv::qt {

namespace {

// ---- the shapes, in a box of 24 x 24 units

constexpr double kBox = 24;

QPainterPath polygon(std::initializer_list<QPointF> points)
{
    QPainterPath p;
    p.addPolygon(QPolygonF(QList<QPointF>(points)));
    p.closeSubpath();
    return p;
}

// A line of the given width as an area.
QPainterPath strokeOf(const QPainterPath& line, double width, Qt::PenCapStyle cap = Qt::RoundCap)
{
    QPainterPathStroker s;
    s.setWidth(width);
    s.setCapStyle(cap);
    s.setJoinStyle(Qt::RoundJoin);
    return s.createStroke(line);
}

QPainterPath line(QPointF a, QPointF b, double width)
{
    QPainterPath p(a);
    p.lineTo(b);
    return strokeOf(p, width);
}

QPainterPath mirroredX(const QPainterPath& p)
{
    return QTransform(-1, 0, 0, 1, kBox, 0).map(p);
}

QPainterPath mirroredY(const QPainterPath& p)
{
    return QTransform(1, 0, 0, -1, 0, kBox).map(p);
}

// The shape turned a quarter round the box's centre (vertical things become horizontal).
QPainterPath transposed(const QPainterPath& p)
{
    return QTransform(0, 1, 1, 0, 0, 0).map(p);
}

QPainterPath forwardTriangle()
{
    return polygon({{7, 4}, {19, 12}, {7, 20}});
}

QPainterPath skipToEnd()
{
    QPainterPath p = polygon({{5, 4}, {15, 12}, {5, 20}});
    p.addRect(16, 4, 3, 16);
    return p;
}

QPainterPath upArrow()
{
    return polygon({{12, 3}, {20.5, 11.5}, {15, 11.5}, {15, 21}, {9, 21}, {9, 11.5}, {3.5, 11.5}});
}

// An arc of a circle around c with radius r, from angle a0 over the sweep (degrees,
// counter-clockwise as seen), a pen-wide band ending in an arrowhead.
QPainterPath arcArrow(QPointF c, double r, double a0, double sweep, double pen)
{
    QPainterPath arc;
    const QRectF box(c.x() - r, c.y() - r, 2 * r, 2 * r);
    arc.arcMoveTo(box, a0);
    // The band stops short of the end, where the head begins.
    const double headSweep = (sweep > 0 ? 1 : -1) * 3.2 / r * 180 / M_PI;
    arc.arcTo(box, a0, sweep - headSweep);
    QPainterPath band = strokeOf(arc, pen, Qt::FlatCap);
    const double a = (a0 + sweep - headSweep) * M_PI / 180;
    const QPointF radial(std::cos(a), -std::sin(a));
    // The direction the arc runs at its end, as seen (y down).
    const QPointF along = sweep > 0 ? QPointF(-std::sin(a), -std::cos(a)) : QPointF(std::sin(a), std::cos(a));
    const QPointF at = c + radial * r;
    band.addPath(polygon({at + radial * (pen * 1.6), at + along * 4.2, at - radial * (pen * 1.6)}));
    return band.simplified();
}

// The open hand: four fingers, the thumb and the palm in outline.
QPainterPath openHand()
{
    auto capsule = [](QPointF a, QPointF b, double w) {
        QPainterPath p(a);
        p.lineTo(b);
        return strokeOf(p, w);
    };
    QPainterPath hand;
    hand.setFillRule(Qt::WindingFill);
    hand.addPath(capsule({8.2, 14}, {8.2, 6}, 3.0));
    hand.addPath(capsule({11.6, 13}, {11.6, 4}, 3.0));
    hand.addPath(capsule({15.0, 13}, {15.0, 5}, 3.0));
    hand.addPath(capsule({18.2, 14}, {18.2, 8}, 2.8));
    hand.addPath(capsule({4.2, 12.5}, {8.0, 17.5}, 3.0));
    QPainterPath palm;
    palm.addRoundedRect(QRectF(6.7, 11, 13.0, 10.5), 4, 4);
    hand.addPath(palm);
    hand = hand.simplified();
    // The outline, with the lines that part the fingers.
    QPainterPath outline = strokeOf(hand, 1.5);
    for (double x : {9.9, 13.3, 16.6})
        outline.addPath(line({x, 9}, {x, 13}, 1.2));
    outline.setFillRule(Qt::WindingFill);
    return outline;
}

// A cursor's picture as a template: its dark glyph covers, its light outline
// (which keeps a cursor seen over any picture) and the rest do not. The cover is
// the alpha of a white image.
QImage coverOfGlyph(const QImage& picture)
{
    QImage cover = picture.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < cover.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(cover.scanLine(y));
        for (int x = 0; x < cover.width(); ++x) {
            const QRgb p = row[x];
            const int darkness = 255 - qGray(p);
            row[x] = qRgba(255, 255, 255, qAlpha(p) * darkness / 255);
        }
    }
    return cover;
}

// The image of a name: its shape and how it is coloured.
struct Image {
    enum Colouring { None, Template, Fixed, Cursor } colouring = None;
    QPainterPath shape;   // Template and Fixed
    QColor colour;        // Fixed
    QImage cursor;        // Cursor
};

const QColor kDark(38, 38, 38), kDim(140, 140, 140), kBright(232, 232, 232);

Image templateImage(QPainterPath shape)
{
    return {Image::Template, std::move(shape), {}, {}};
}

// A glyph of one of the appearance pairs, by its variant: "bright", "dimm" or "dark".
Image pairImage(std::string_view variant, QPainterPath shape)
{
    const QColor c = variant == "bright" ? kBright : variant == "dimm" ? kDim : variant == "dark" ? kDark : QColor();
    if (!c.isValid())
        return {};
    return {Image::Fixed, std::move(shape), c, {}};
}

Image imageNamed(std::string_view name)
{
    if (name.empty())
        return {};
    // The system's template images of the image windows' buttons.
    if (name == "go forward template")
        return templateImage(forwardTriangle());
    if (name == "go back template")
        return templateImage(mirroredX(forwardTriangle()));
    if (name == "skip to end template")
        return templateImage(skipToEnd());
    if (name == "skip to start template")
        return templateImage(mirroredX(skipToEnd()));
    if (name == "go up template")
        return templateImage(upArrow());
    if (name == "go down template")
        return templateImage(mirroredY(upArrow()));
    // The plot windows' buttons: fit the value range, show the whole time range, the hand.
    if (name == "icon optimize" || name == "icon optimize h") {
        QPainterPath p = line({3, 2.5}, {21, 2.5}, 2.6);
        p.addPath(line({3, 21.5}, {21, 21.5}, 2.6));
        p.addPath(line({12, 9}, {12, 15}, 2.6));
        p.addPath(polygon({{12, 5}, {17.5, 10}, {6.5, 10}}));
        p.addPath(polygon({{12, 19}, {17.5, 14}, {6.5, 14}}));
        return templateImage(name == "icon optimize" ? p : transposed(p));
    }
    if (name == "icon openhand")
        return templateImage(openHand());
    // The appearance pairs.
    using Shape = QPainterPath (*)();
    static const std::pair<std::string_view, Shape> pairs[] = {
        {"iconmonstr-sort-2-240",
         [] {
             QPainterPath p = line({8, 9}, {8, 20.5}, 3);
             p.addPath(polygon({{2.5, 10}, {8, 3}, {13.5, 10}}));
             p.addPath(line({16, 3.5}, {16, 15}, 3));
             p.addPath(polygon({{10.5, 14}, {16, 21}, {21.5, 14}}));
             return p;
         }},
        {"iconmonstr-redo-7-240", [] { return arcArrow({12, 12.5}, 7.5, 200, -250, 2.6); }},
        {"iconmonstr-synchronization-4-240",
         [] {
             QPainterPath p = arcArrow({12, 12}, 7.5, 25, 145, 2.4);
             p.addPath(arcArrow({12, 12}, 7.5, 205, 145, 2.4));
             return p;
         }},
        {"iconmonstr-x-mark-thin-240",
         [] {
             QPainterPath p = line({5, 5}, {19, 19}, 1.7);
             p.addPath(line({19, 5}, {5, 19}, 1.7));
             return p;
         }},
        {"iconOpenHand", openHand}};
    for (const auto& [base, shape] : pairs)
        if (name.starts_with(base) && name.size() > base.size() && name[base.size()] == ' ')
            return pairImage(name.substr(base.size() + 1), shape());
    // One of the program's own cursors.
    if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos)
        return {};
    const QString file = QDir(QString::fromStdString(kv::resourcePath("cursors")))
                             .filePath(QString::fromUtf8(name.data(), qsizetype(name.size())) + ".png");
    const QImage picture = QFileInfo(file).isFile() ? readPngFile(file) : QImage();
    if (picture.isNull())
        return {};
    return {Image::Cursor, {}, {}, coverOfGlyph(picture)};
}

// Draws one or two images (off and on) at any size, in the colours of the moment.
class ProgramIconEngine : public QIconEngine {
public:
    ProgramIconEngine(Image off, Image on) : off_(std::move(off)), on_(std::move(on)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
    {
        const Image& image = state == QIcon::On && on_.colouring != Image::None ? on_ : off_;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const bool disabled = mode == QIcon::Disabled;
        const QColor text =
            QGuiApplication::palette().color(disabled ? QPalette::Disabled : QPalette::Active, QPalette::ButtonText);
        if (image.colouring == Image::Cursor) {
            // The glyph in the text colour, as a template image is drawn.
            QImage picture = image.cursor;
            {
                QPainter tint(&picture);
                tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
                tint.fillRect(picture.rect(), text);
            }
            // Pixel art: whole multiples of its size where it fits, else the largest that fits.
            const double k = std::min(double(rect.width()) / picture.width(), double(rect.height()) / picture.height());
            const double scale = k >= 1 ? std::floor(k) : k;
            const QSizeF size(picture.width() * scale, picture.height() * scale);
            const QRectF target(rect.x() + (rect.width() - size.width()) / 2,
                                rect.y() + (rect.height() - size.height()) / 2, size.width(), size.height());
            painter->setRenderHint(QPainter::SmoothPixmapTransform, scale < 1);
            painter->drawImage(target, picture);
        } else if (image.colouring != Image::None) {
            QColor c = image.colouring == Image::Template ? text : image.colour;
            if (image.colouring == Image::Fixed && disabled)
                c.setAlphaF(0.4);
            const double k = std::min(rect.width(), rect.height()) / kBox;
            painter->translate(rect.x() + (rect.width() - kBox * k) / 2, rect.y() + (rect.height() - kBox * k) / 2);
            painter->scale(k, k);
            painter->setPen(Qt::NoPen);
            painter->setBrush(c);
            painter->drawPath(image.shape);
        }
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter p(&image);
        paint(&p, QRect(QPoint(0, 0), size), mode, state);
        p.end();
        return QPixmap::fromImage(image);
    }

    QIconEngine* clone() const override { return new ProgramIconEngine(off_, on_); }
    QString key() const override { return QStringLiteral("kelvdesk.programImage"); }

private:
    Image off_, on_;
};

// Shows the alternate image while a button that is not checkable is held down.
class HeldImage : public QObject {
public:
    HeldImage(QAbstractButton* button, QIcon normal, QIcon held)
        : QObject(button), normal_(std::move(normal)), held_(std::move(held))
    {
        setObjectName(objectNameOfKind());
        button->installEventFilter(this);
    }
    static QString objectNameOfKind() { return QStringLiteral("kd.heldImage"); }

protected:
    bool eventFilter(QObject* o, QEvent* e) override
    {
        auto* b = static_cast<QAbstractButton*>(o);
        if (e->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            b->setIcon(held_);
        else if (e->type() == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton)
            b->setIcon(normal_);
        return false;
    }

private:
    QIcon normal_, held_;
};

} // namespace

QIcon namedImage(std::string_view name)
{
    Image image = imageNamed(name);
    if (image.colouring == Image::None)
        return QIcon();
    return QIcon(new ProgramIconEngine(std::move(image), Image{}));
}

bool setButtonImage(QAbstractButton* button, std::string_view name, std::string_view alternate)
{
    if (!button)
        return false;
    Image normal = imageNamed(name);
    if (normal.colouring == Image::None)
        return false;
    Image other = imageNamed(alternate);
    // A button given its images again keeps only the new ones.
    for (QObject* o : button->children())
        if (o->objectName() == HeldImage::objectNameOfKind())
            delete o;
    if (other.colouring != Image::None && !button->isCheckable())
        new HeldImage(button, QIcon(new ProgramIconEngine(normal, Image{})), QIcon(new ProgramIconEngine(other, Image{})));
    button->setIcon(QIcon(new ProgramIconEngine(std::move(normal), std::move(other))));
    if (button->toolTip().isEmpty())
        button->setToolTip(button->text());
    if (auto* tool = qobject_cast<QToolButton*>(button))
        tool->setToolButtonStyle(Qt::ToolButtonIconOnly);
    else
        button->setText(QString());
    return true;
}

} // namespace kv::qt
