#include "ad/DigitalFilterController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "ad/AdDialog.h"
#include "foundation/Pref.h"
#include "foundation/dialogs.h"
#include "foundation/nalvoExtension.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "platform/status.h"

namespace {

constexpr const char* kindNames[8] = {"none",  "Moving average", "Linear regress", "Butterworth",
                                      "FFT",   "Bessel",         "Wavelet",        "Median"};

QWidget* tagged(QWidget* root, long tag)
{
    return wincNS::childWithTag(root, tag);
}

QWidget* named(QWidget* root, const char* name)
{
    return root ? root->findChild<QWidget*>(QString::fromLatin1(name)) : nullptr;
}

// A number typed into a field, kept inside its range; none when it holds no number.
std::optional<double> typed(QWidget* root, long tag, double low, double high)
{
    auto* e = qobject_cast<QLineEdit*>(tagged(root, tag));
    if (!e)
        return std::nullopt;
    bool ok = false;
    const double v = e->text().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    return std::clamp(v, low, high);
}

void setText(QWidget* root, long tag, const std::string& text)
{
    if (auto* e = qobject_cast<QLineEdit*>(tagged(root, tag)))
        e->setText(QString::fromStdString(text));
}

bool panelOpen = false;

// The kinds whose integer parameter is a window of samples.
bool windowedKind(int m)
{
    return m == 1 || m == 2 || m == 7;
}

// The kinds whose integer parameter is the pass (0 low, 1 high, 2 band).
bool passKind(int m)
{
    return m >= 3 && m <= 6;
}

// The pass the pop-up shows (low pass when it shows none).
int shownPass(QWidget* root)
{
    auto* pass = qobject_cast<QComboBox*>(tagged(root, 100));
    return pass ? std::clamp(pass->currentIndex(), 0, 2) : 0;
}

// The window a windowed kind starts from where the record holds none: the
// stored default where that filters (a window of one sample leaves the trace
// as it is), else 5 samples.
double startingWindow()
{
    const int stored = Pref(kv::Value("DigitalFilterK"), kv::Value(1)).intValue(1);
    return stored >= 2 ? stored : 5;
}

constexpr const char* kWindowTooSmall = "The window must hold at least 1 point.";

void setNote(QWidget* root, const char* text)
{
    if (auto* note = qobject_cast<QLabel*>(named(root, "windowNote")))
        note->setText(QString::fromLatin1(text));
}

} // namespace

void DigitalFilterController::copyfrom(const DigitalFilter& f)
{
    mode = f.type;
    k = f.option;
    p0 = f.params[0];
    p1 = f.params[1];
    p2 = f.params[2];
    p3 = f.params[3];
    p4 = f.params[4];
}

void DigitalFilterController::copyto(DigitalFilter& f) const
{
    f.type = std::int32_t(mode);
    f.option = std::int32_t(k);
    const double p[5] = {p0, p1, p2, p3, p4};
    for (int i = 0; i < 5; ++i)
        f.params[i] = double(float(p[i]));
}

void DigitalFilterController::menuNeedsUpdate()
{
    auto* popup = qobject_cast<QComboBox*>(tagged(widget(), 25));
    if (!popup)
        return;
    static const std::vector<int> haar = {2};
    static const std::vector<int> bspline = {103, 105, 202, 204, 206, 208, 301, 303, 305, 307, 309};
    static const std::vector<int> daubechies = {4, 6, 8, 10, 12, 14, 16, 18, 20};
    const int family = int(p3);
    const std::vector<int>& orders = family == 2 || family == 3   ? haar
                                     : family == 4 || family == 5 ? bspline
                                                                  : daubechies;
    popup->clear();
    for (int order : orders)
        popup->addItem(QString::fromStdString(stringf("%d", order)), 0);
    popup->setCurrentIndex(std::clamp(int(p4), 0, popup->count() - 1));
}

void DigitalFilterController::showValues()
{
    QWidget* root = widget();
    if (auto* kind = qobject_cast<QComboBox*>(tagged(root, 15))) {
        if (kind->count() == 0)
            for (int m = 0; m < 8; ++m)
                kind->addItem(QString::fromLatin1(kindNames[m]), m);
        kind->setCurrentIndex(kind->findData(int(mode)));
    }
    if (auto* pass = qobject_cast<QComboBox*>(tagged(root, 100)))
        pass->setCurrentIndex(std::clamp(int(k), 0, 2));
    setText(root, 21, stringf("%d", int(k)));
    setText(root, 5, stringf("%d", int(p0)));
    setText(root, 10, stringf("%g", p1));
    setText(root, 11, stringf("%g", p2));
    if (auto* b = qobject_cast<QAbstractButton*>(tagged(root, 52)))
        b->setChecked(p3 != 0);
    if (auto* family = qobject_cast<QComboBox*>(tagged(root, 23)))
        family->setCurrentIndex(std::clamp(int(p3), 0, 5));
}

void DigitalFilterController::readControl(long tag)
{
    // Each control edits its own value, as when it was used.
    QWidget* root = widget();
    const int m = int(mode);
    switch (tag) {
    case 15:
        if (auto* kind = qobject_cast<QComboBox*>(tagged(root, 15)); kind && kind->currentIndex() >= 0) {
            mode = kind->currentData().toInt();
            // From a pass kind, k held the pass type: a windowed kind starts from a window that filters.
            if (windowedKind(int(mode)) && (!windowedKind(m) || k < 1)) {
                k = startingWindow();
                setText(root, 21, stringf("%d", int(k)));
            }
            // From a windowed kind, k held the window: a pass kind runs the pass its pop-up shows.
            if (passKind(int(mode)) && (windowedKind(m) || k < 0 || k > 2))
                k = shownPass(root);
        }
        setNote(root, "");
        break;
    case 21:
        // A window below one point is refused at OK, with the sentence.
        if (const auto v = typed(root, 21, -1e9, 10000); v && *v >= 1)
            k = std::trunc(*v);
        setNote(root, "");
        break;
    case 100:
        if (auto* pass = qobject_cast<QComboBox*>(tagged(root, 100)))
            k = std::max(pass->currentIndex(), 0);
        break;
    case 5:
        if (const auto v = typed(root, 5, 1, 6))
            p0 = std::trunc(*v);
        break;
    case 10:
    case 11:
        if (const auto v = typed(root, tag, 1e-6, 1e4))
            (tag == 10 ? p1 : p2) = *v;
        break;
    case 52:
        if (auto* b = qobject_cast<QAbstractButton*>(tagged(root, 52)); b && (m == 3 || m == 5))
            p3 = b->isChecked() ? 1 : 0;
        break;
    case 23:
        if (auto* family = qobject_cast<QComboBox*>(tagged(root, 23)))
            p3 = std::max(family->currentIndex(), 0);
        break;
    case 25:
        if (auto* order = qobject_cast<QComboBox*>(tagged(root, 25)))
            p4 = std::max(order->currentIndex(), 0);
        break;
    default:
        break;
    }
}

void DigitalFilterController::viewUpdate()
{
    QWidget* root = widget();
    const int m = int(mode);
    const char* view = m >= 3 && m <= 6   ? "viewButterworth"
                       : m == 1 || m == 2 || m == 7 ? "viewMovingAverage"
                       : m == 0                     ? "viewNone"
                                                    : nullptr;
    if (!view)
        return;
    for (const char* name : {"viewNone", "viewButterworth", "viewMovingAverage"})
        if (QWidget* v = named(root, name))
            v->setVisible(std::string_view(name) == view);
    if (m >= 3 && m <= 6) {
        for (long tag : {9L, 5L, 52L})
            if (QWidget* v = tagged(root, tag))
                v->setVisible(m == 3 || m == 5);
        for (long tag : {23L, 24L, 25L})
            if (QWidget* v = tagged(root, tag))
                v->setVisible(m == 6);
        menuNeedsUpdate();
    }
}

int editDigitalFilter(DigitalFilter& f, windowT* parent, const std::function<void()>& change,
                      const std::string* title)
{
    if (panelOpen)
        return kStatusError;
    panelOpen = true;
    struct Closed {
        ~Closed() { panelOpen = false; }
    } closed;
    const DigitalFilter kept = f;

    auto* c = new DigitalFilterController;
    windowT panel;
    if (panel.loadNibWindow("DialogSeqImagePlotButterworth", c) != 0 || !c->widget())
        return kStatusError;
    const bool ownValues = ((f.type == 1 || f.type == 2) && f.option != 0) || (f.type != 1 && f.type != 2 && f.params[1] > 0);
    if (ownValues) {
        c->copyfrom(f);
    } else {
        c->mode = f.type;
        c->k = Pref(kv::Value("DigitalFilterK"), kv::Value(1)).intValue(1);
        double* p[5] = {&c->p0, &c->p1, &c->p2, &c->p3, &c->p4};
        for (int i = 0; i < 5; ++i)
            *p[i] = Pref(kv::Value(stringf("DigitalFilterParam%d", i)), kv::Value(2.0)).doubleForKey(2.0);
    }
    if (windowedKind(int(c->mode)) && c->k < 1)
        c->k = startingWindow();
    kv::host::Window* window = panel.window();
    kv::host::Window* parentWindow = parent ? parent->window() : nullptr;
    if (window && parentWindow)
        moveWindowSideBySide(window, parentWindow, 0, 0, true);
    if (window)
        window->setTitle(title ? *title : "Filter: " + (parentWindow ? parentWindow->title() : std::string()));
    if (window && !window->isVisible())
        window->show();
    c->showValues();
    // A pass kind whose integer parameter names no pass runs the pass the pop-up shows.
    if (passKind(int(c->mode)) && (c->k < 0 || c->k > 2))
        c->k = shownPass(c->widget());
    c->viewUpdate();

    auto apply = [&] {
        if (!change)
            return;
        c->copyto(f);
        change();
    };
    long last = 0;
    auto handler = [&](long tag, const kv::host::ModalEvent&) -> long {
        last = tag;
        if (tag == 1) {
            // A windowed kind needs a window of at least one point: the panel says so and stays.
            if (windowedKind(int(c->mode))) {
                const auto v = typed(c->widget(), 21, -1e9, 1e9);
                if (!v || *v < 1) {
                    setNote(c->widget(), kWindowTooSmall);
                    return 0;
                }
            }
            c->copyto(f);
            Pref(kv::Value("DigitalFilterK")).setValue(kv::Value(std::int64_t(c->k)));
            const double p[5] = {c->p0, c->p1, c->p2, c->p3, c->p4};
            for (int i = 0; i < 5; ++i)
                Pref(kv::Value(stringf("DigitalFilterParam%d", i))).setValue(kv::Value(p[i]));
            return 1;
        }
        if (tag == 2) {
            f = kept;
            return 2;
        }
        if (tag < 1)
            return 0;
        c->readControl(tag);
        if (tag == 15 || tag == 23)
            c->viewUpdate();
        apply();
        return 0;
    };
    std::vector<kv::host::Window*> others;
    if (parentWindow)
        others.push_back(parentWindow);
    runModalPanel(window, nullptr, handler, &others, [](const kv::host::ModalEvent&) { return false; });
    panel.close();
    return last == 2 ? int(kStatusCancelled) : 0;
}

namespace {

bool installDigitalFilterEditor()
{
    AdDialog::digitalFilterEditor() = [](DigitalFilter& f, windowT& parent, const std::function<void()>& change) {
        return editDigitalFilter(f, &parent, change, nullptr);
    };
    return true;
}

} // namespace

bool kdDigitalFilterControllerInstalled = installDigitalFilterEditor();
