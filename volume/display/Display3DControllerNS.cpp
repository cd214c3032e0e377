/*
 * Builds the parameter window around a 3-D view: number fields and switches named after their
 * parameter keys, the rows that group them, and a status row. An edit travels from the widget's
 * signal to the owner, and a refresh carries the parameters back into the widgets. Both directions
 * share one flag that mutes the signals while the code itself sets a value, so they do not feed
 * each other. Free functions beside it translate modifier keys and pack a picture into RGB rows.
 */
#include "volume/display/Display3DControllerNS.h"

#include <QBoxLayout>
#include <QHBoxLayout>

#include <cstring>

#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "platform/qt/qtHost.h"

unsigned display3DModifiers(Qt::KeyboardModifiers m)
{
    unsigned f = kv::qt::toProgramModifiers(m);
    if (m & (Qt::ControlModifier | Qt::MetaModifier))
        f |= kv::host::ModControl;
    return f;
}

bool rgbRowsOf(const QImage& picture, std::vector<std::uint8_t>& rgb, int& w, int& h)
{
    // A null picture, or one that cannot be converted, answers false and leaves the three outputs
    // as they were.
    const QImage im = picture.convertToFormat(QImage::Format_RGB888);
    if (im.isNull())
        return false;
    w = im.width();
    h = im.height();
    // The factors are widened before multiplying: 30000 x 30000 x 3 is 2700000000, more than a
    // 32-bit int holds.
    rgb.resize(std::size_t(w) * std::size_t(h) * 3);
    // Rows are copied one by one because QImage pads its scan lines to four bytes: a width of 5
    // has 15 bytes of colour in a 16-byte line, and the output must be without gaps.
    for (int y = 0; y < h; ++y)
        std::memcpy(rgb.data() + std::size_t(y) * std::size_t(w) * 3, im.constScanLine(y), std::size_t(w) * 3);
    return w > 0 && h > 0;
}

Display3DFrameNS::Display3DFrameNS(Display3DSkelton* o) : owner(o)
{
    // Closing only hides the frame; the widget stays alive until something deletes it.
    setAttribute(Qt::WA_DeleteOnClose, false);
}

Display3DFrameNS::~Display3DFrameNS() = default;

QDoubleSpinBox* Display3DFrameNS::addField(QBoxLayout* row, const char* key, const char* label, double lo, double hi,
                                           double step, int decimals)
{
    row->addWidget(new QLabel(label, this));
    auto* s = new QDoubleSpinBox(this);
    s->setRange(lo, hi);
    s->setSingleStep(step);
    s->setDecimals(decimals);
    // With tracking off, typing 120 sends one change when the entry is finished, not 1, 12 and
    // 120, so the view is not recalculated for half-typed numbers.
    s->setKeyboardTracking(false);
    s->setObjectName(key);
    // The lambda keeps the key pointer, not a copy of its text, so the key must outlive the field,
    // as a string literal does.
    QObject::connect(s, &QDoubleSpinBox::valueChanged, this, [this, key, s](double v) {
        if (syncing_)
            return;
        // The controller answers the value it accepted. If 12 is entered and it answers 10, the
        // field goes back to 10, and the flag keeps that correction from calling the action again.
        const double kept = owner->action(key, v);
        if (kept != v) {
            syncing_ = true;
            s->setValue(kept);
            syncing_ = false;
        }
    });
    row->addWidget(s);
    fields.push_back(s);
    return s;
}

QCheckBox* Display3DFrameNS::addSwitch(QBoxLayout* row, const char* key, const char* title)
{
    auto* c = new QCheckBox(title, this);
    c->setObjectName(key);
    QObject::connect(c, &QCheckBox::toggled, this, [this, key](bool on) {
        if (syncing_)
            return;
        // The parameter is stored first, so that switchChanged already finds the new state under
        // the key.
        owner->param.set(key, kv::Value(on));
        owner->switchChanged(key);
    });
    row->addWidget(c);
    switches.push_back(c);
    return c;
}

QVBoxLayout* Display3DFrameNS::addViewColumn(QWidget* view)
{
    // The layout is installed on the frame itself, and a widget takes one layout, so this is
    // called once per frame.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(4, 4, 4, 4);
    view->setParent(this);
    view->setMinimumSize(200, 150);
    // The stretch of 1 gives the view the extra height when the window grows; rows added later
    // have none.
    column->addWidget(view, 1);
    return column;
}

QHBoxLayout* Display3DFrameNS::addRow(QBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    column->addLayout(row);
    return row;
}

QHBoxLayout* Display3DFrameNS::addCameraRow(QBoxLayout* column, bool withStack)
{
    QHBoxLayout* row = addRow(column);
    addField(row, "rotate1", "x", -360, 360, 1);
    addField(row, "rotate2", "y", -360, 360, 1);
    addField(row, "rotate3", "z", -360, 360, 1);
    // No decimals, and an upper limit equal to the largest signed 32-bit integer.
    addField(row, "eyeD", "eyeD", 1, 2147483647, 10, 0);
    if (withStack) {
        addField(row, "bin", "bin", 1, 64, 1, 0);
        addField(row, "zstackFrom", "z from", 1, 100000, 1, 0);
        addField(row, "zstackTo", "to", 1, 100000, 1, 0);
    }
    return row;
}

std::vector<Display3DFrameNS::RangeRow> Display3DFrameNS::addRangeRows(QBoxLayout* column)
{
    static const char* const bottoms[4] = {"dispRangeBottom1", "dispRangeBottom2", "dispRangeBottom3", "dispRangeBottom4"};
    static const char* const tops[4] = {"dynamicRange1", "dynamicRange2", "dynamicRange3", "dynamicRange4"};
    // Two channels a row: the fields take the width of nine-digit numbers, and
    // four channels in one row would make the window wider than a screen.
    std::vector<RangeRow> made;
    QHBoxLayout* row = nullptr;
    for (int i = 0; i < 4; ++i) {
        // Channels 0 and 2 open a row; channels 1 and 3 close it with a stretch.
        if (i % 2 == 0) {
            row = new QHBoxLayout;
            column->addLayout(row);
        }
        auto* id = new QLabel(QString("ch%1").arg(i + 1), this);
        row->addWidget(id);
        QDoubleSpinBox* b = addField(row, bottoms[i], "", -134217727, 134217727, 10, 1);
        QDoubleSpinBox* t = addField(row, tops[i], "-", -134217727, 134217727, 10, 1);
        made.push_back({id, b, t});
        if (i % 2 == 1)
            row->addStretch(1);
    }
    return made;
}

void Display3DFrameNS::addStatusRow(QBoxLayout* column)
{
    auto* status = new QHBoxLayout;
    movieText = new QLabel(this);
    status->addWidget(movieText, 1);
    progress = new QProgressBar(this);
    // The bar counts in thousandths: showProgress turns 0.25 into 250.
    progress->setRange(0, 1000);
    progress->setMaximumWidth(160);
    progress->hide();
    status->addWidget(progress);
    cancel = new QPushButton("cancel", this);
    // Showing and hiding them keeps the row's size, so the view above never
    // changes size (and recalculates) with the progress.
    for (QWidget* w : std::initializer_list<QWidget*>{movieText, progress, cancel}) {
        QSizePolicy p = w->sizePolicy();
        p.setRetainSizeWhenHidden(true);
        w->setSizePolicy(p);
    }
    cancel->hide();
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { owner->cancelMovieCreation(); });
    status->addWidget(cancel);
    // Calculations at full resolution, for an image held at a reduced one.
    if (owner->image() && owner->image()->hasHiResData()) {
        highRes = new QCheckBox("highRes", this);
        highRes->setObjectName("preferHiRes");
        QObject::connect(highRes, &QCheckBox::toggled, this, [this](bool on) {
            if (!syncing_)
                owner->highResBnAction(on);
        });
        status->addWidget(highRes);
    }
    column->addLayout(status);
}

void Display3DFrameNS::refresh()
{
    // Setting a widget emits its change signal. Without the flag a refresh would run the
    // controller's actions and could store rounded values: a rotate1 of 12.34 shows as 12.3 while
    // the parameter keeps 12.34.
    syncing_ = true;
    for (QDoubleSpinBox* s : fields)
        s->setValue(owner->param.get(s->objectName().toStdString()).doubleValue());
    for (QCheckBox* c : switches)
        c->setChecked(owner->param.get(c->objectName().toStdString()).boolValue());
    // This box is not in switches, so it is set separately, and it exists only for some images.
    if (highRes)
        highRes->setChecked(owner->param.get("preferHiRes").boolValue());
    syncing_ = false;
}

void Display3DFrameNS::bind(std::function<void()> onClose)
{
    // The core comes first because the controller is initialised with a pointer to it.
    core = std::make_unique<Display3DWindow>(owner);
    core->onClose = std::move(onClose);
    controller = new wincNS();
    controller->initWithWindow(this, core.get());
}
