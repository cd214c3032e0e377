#include "processing/DigitalFiltersDialogController.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QVariant>

#include <algorithm>
#include <cmath>
#include <optional>

#include "foundation/dialogs.h"
#include "foundation/nalvoExtension.h"
#include "foundation/stringf.h"
#include "foundation/windowT.h"
#include "platform/dialogHost.h"
#include "platform/status.h"

namespace {

constexpr const char* kNib = "DialogDigitalFilters";
constexpr const char* kKindTitles[8] = {"none", "Moving average", "Linear regress", "Butterworth",
                                        "FFT",  "Bessel",         "Wavelet",        "Median"};

int openDialogs = 0;

QWidget* tagged(QWidget* root, long tag)
{
    return root ? wincNS::childWithTag(root, tag) : nullptr;
}

template <class W>
W* taggedAs(QWidget* root, long tag)
{
    return qobject_cast<W*>(tagged(root, tag));
}

void showTagged(QWidget* root, long tag, bool shown)
{
    if (QWidget* v = tagged(root, tag))
        v->setVisible(shown);
}

bool windowKind(int mode) { return mode == 1 || mode == 2 || mode == 7; }
bool iirKind(int mode) { return mode == 3 || mode == 5; }

const char* templateOf(int mode)
{
    if (windowKind(mode))
        return "viewMovingAverage";
    if (mode >= 3 && mode <= 6)
        return "viewButterworth";
    return "viewNone";
}

// The number the user typed into a field, held inside its range; none when the
// field was not edited since it was filled (its value stays the record's, not
// the shortened text it shows) or holds no number.
std::optional<double> edited(QWidget* row, long tag, double low, double high, bool whole)
{
    auto* e = taggedAs<QLineEdit>(row, tag);
    if (!e || !e->isModified())
        return std::nullopt;
    bool ok = false;
    double v = e->text().toDouble(&ok);
    if (!ok || !std::isfinite(v))
        return std::nullopt;
    if (whole)
        v = std::trunc(v);
    return std::clamp(v, low, high);
}

void setField(QWidget* row, long tag, const std::string& text)
{
    if (auto* e = taggedAs<QLineEdit>(row, tag))
        e->setText(QString::fromStdString(text));  // also clears its edited mark
}

void selectData(QComboBox* c, int data)
{
    if (c)
        c->setCurrentIndex(c->findData(data));
}

// A copy of a row template: the window file read again, the template taken out of it.
QWidget* cloneTemplate(const char* name)
{
    QWidget* loaded = wincNS::loadWindowFile(kNib);
    if (!loaded)
        return nullptr;
    QWidget* view = loaded->findChild<QWidget*>(QString::fromLatin1(name));
    if (view)
        view->setParent(nullptr);
    delete loaded;
    return view;
}

} // namespace

// ---------------------------------------------------------------- a row

QComboBox* DigitalfiltersDialogView::modePopup() const { return taggedAs<QComboBox>(view_, 15); }

int DigitalfiltersDialogView::mode() const
{
    QComboBox* c = modePopup();
    return c && c->currentIndex() >= 0 ? c->currentData().toInt() : 0;
}

void DigitalfiltersDialogView::setMode(int mode) { selectData(modePopup(), mode); }

QComboBox* DigitalfiltersDialogView::kPopup() const { return taggedAs<QComboBox>(view_, 25); }

void DigitalfiltersDialogView::menuNeedsUpdate()
{
    QComboBox* order = kPopup();
    if (!order)
        return;
    auto* family = taggedAs<QComboBox>(view_, 23);
    const int f = family && family->currentIndex() >= 0 ? family->currentData().toInt() : 0;
    const int kept = order->currentIndex();
    order->clear();
    const std::vector<int>& orders = waveletFamilyOrders(f);
    for (std::size_t i = 0; i < orders.size(); ++i)
        order->addItem(QString::fromStdString(stringf("%d", orders[i])), int(i));
    order->setCurrentIndex(std::clamp(kept, 0, order->count() - 1));
}

void DigitalfiltersDialogView::fill()
{
    QWidget* row = view_;
    if (!row || !filt_)
        return;
    const DigitalFilter& f = *filt_;
    const int m = f.type;
    if (QComboBox* kind = modePopup()) {
        kind->clear();
        for (int k = 0; k < 8; ++k)
            kind->addItem(QString::fromLatin1(kKindTitles[k]), k);
    }
    if (auto* family = taggedAs<QComboBox>(row, 23))
        for (int i = 0; i < family->count(); ++i)
            family->setItemData(i, i);
    if (auto* pass = taggedAs<QComboBox>(row, 100))
        for (int i = 0; i < pass->count(); ++i)
            pass->setItemData(i, i);
    if (m >= 3 && m <= 6) {
        showTagged(row, 9, iirKind(m));
        showTagged(row, 52, iirKind(m));
        for (long t : {23L, 24L, 25L})
            showTagged(row, t, m == 6);
        if (iirKind(m))
            if (auto* b = taggedAs<QAbstractButton>(row, 52))
                b->setChecked(f.params[3] != 0);
        if (m == 6)
            selectData(taggedAs<QComboBox>(row, 23), int(std::clamp(std::trunc(f.params[3]), 0.0, 5.0)));
        menuNeedsUpdate();
    }
    setMode(m);
    setField(row, 21, stringf("%d", f.option));
    selectData(taggedAs<QComboBox>(row, 100), f.option);
    showTagged(row, 5, m != 6);
    setField(row, 5, stringf("%d", int(f.params[0])));
    setField(row, 10, stringf("%.1g", f.params[1]));
    setField(row, 11, stringf("%.1g", f.params[2]));
    if (QComboBox* order = kPopup())
        order->setCurrentIndex(order->findData(int(std::trunc(f.params[4]))));
    updateAlternativeViews();
}

void DigitalfiltersDialogView::read() const
{
    QWidget* row = view_;
    if (!row || !filt_)
        return;
    DigitalFilter& f = *filt_;
    f.type = mode();
    const int m = f.type;
    if (auto* pass = taggedAs<QComboBox>(row, 100)) {
        if (pass->currentIndex() >= 0)
            f.option = pass->currentData().toInt();
    } else if (const auto k = edited(row, 21, 1, 10000, true)) {
        f.option = std::int32_t(*k);
    }
    if (const auto v = edited(row, 5, iirKind(m) ? 1 : -2147483648.0, iirKind(m) ? 6 : 2147483647.0, true))
        f.params[0] = *v;
    if (const auto v = edited(row, 10, 1e-6, 1e4, false))
        f.params[1] = *v;
    if (const auto v = edited(row, 11, 1e-6, 1e4, false))
        f.params[2] = *v;
    if (iirKind(m)) {
        if (auto* b = taggedAs<QAbstractButton>(row, 52))
            f.params[3] = b->isChecked() ? 1 : 0;
    } else if (auto* family = taggedAs<QComboBox>(row, 23); family && family->currentIndex() >= 0) {
        f.params[3] = family->currentData().toInt();
    }
    if (QComboBox* order = kPopup(); order && order->currentIndex() >= 0)
        f.params[4] = order->currentData().toInt();
}

void DigitalfiltersDialogView::updateAlternativeViews()
{
    auto* pass = taggedAs<QComboBox>(view_, 100);
    if (!pass)
        return;
    const bool band = pass->currentIndex() >= 0 && pass->currentData().toInt() == 2;
    showTagged(view_, 30, band);
    showTagged(view_, 31, !band);
}

// ---------------------------------------------------------------- the dialog

void DigitalFiltersDialog::connectRow(QWidget* row, int index)
{
    for (QWidget* c : row->findChildren<QWidget*>()) {
        if (!c->property("tag").isValid())
            continue;
        auto noted = [this, index, c] {
            lastRow_ = index;
            action(c);
        };
        if (auto* b = qobject_cast<QAbstractButton*>(c))
            QObject::connect(b, &QAbstractButton::clicked, this, noted);
        else if (auto* e = qobject_cast<QLineEdit*>(c))
            QObject::connect(e, &QLineEdit::textEdited, this, noted);
        else if (auto* cb = qobject_cast<QComboBox*>(c))
            QObject::connect(cb, &QComboBox::activated, this, noted);
    }
}

void DigitalFiltersDialog::layoutRows()
{
    QWidget* content = widget();
    if (!content || !chain_)
        return;
    const int n = int(chain_->size());
    if (kv::host::DialogHost* host = kv::host::dialogHost(); host && window())
        host->makeFirstResponderSelf(window());
    content->resize(width_, baseHeight_ + n * rowHeight_);  // the top-left corner stays
    for (DigitalfiltersDialogView& r : rows_)
        if (QWidget* v = r.view()) {
            v->hide();
            v->setObjectName(QString());
            v->deleteLater();  // the control that acted may be one of its children
        }
    rows_.clear();
    for (int i = 0; i < n; ++i) {
        DigitalFilter& f = (*chain_)[std::size_t(i)];
        QWidget* v = cloneTemplate(templateOf(f.type));
        if (!v)
            continue;
        v->setParent(content);
        v->setObjectName(QString::fromStdString(stringf("row%d", i)));
        v->move(0, i * rowHeight_);  // the first filter at the top
        connectRow(v, i);
        rows_.emplace_back(v, &f);
        rows_.back().fill();
        v->show();
    }
    if (QWidget* buttons = content->findChild<QWidget*>(QStringLiteral("buttons")))
        buttons->move(0, n * rowHeight_);
    showTagged(content, 51, n >= 2);
}

void DigitalFiltersDialog::readRows()
{
    for (const DigitalfiltersDialogView& r : rows_)
        r.read();
}

void DigitalFiltersDialog::doApply()
{
    if (!apply_)
        return;
    readRows();
    apply_();
}

long DigitalFiltersDialog::handle(long tag)
{
    switch (tag) {
    case 1:
        readRows();
        for (const DigitalFilter& f : *chain_)
            storeDigitalFilterDefault(f);
        while (!chain_->empty() && chain_->back().type == 0)
            chain_->pop_back();
        return 1;
    case 2:
        *chain_ = kept_;
        return 2;
    case 15: {
        if (lastRow_ < 0 || std::size_t(lastRow_) >= rows_.size())
            return 0;
        DigitalfiltersDialogView& row = rows_[std::size_t(lastRow_)];
        const int chosen = row.mode();
        row.setMode(row.filt()->type);  // the old kind's controls are read as the old kind
        readRows();
        loadDigitalFilterDefault(*row.filt(), chosen);
        layoutRows();
        doApply();
        return 0;
    }
    case 50: {
        readRows();
        DigitalFilter added;
        added.type = 0;
        added.option = 5;
        chain_->push_back(added);
        layoutRows();
        doApply();
        return 0;
    }
    case 51:
        layoutRows();
        doApply();
        return 0;
    default:
        if (tag < 1)
            return 0;
        if (tag == 23 && lastRow_ >= 0 && std::size_t(lastRow_) < rows_.size())
            rows_[std::size_t(lastRow_)].menuNeedsUpdate();
        for (DigitalfiltersDialogView& r : rows_)
            r.updateAlternativeViews();
        doApply();
        return 0;
    }
}

int DigitalFiltersDialog::run(DigitalFilterChain& chain, windowT* owner, const std::function<void()>& apply,
                              const std::string* title)
{
    chain_ = &chain;
    apply_ = apply;
    owned_ = owner != nullptr;
    if (owner)
        ownerLife_ = owner->liveness();
    if (chain.empty()) {
        DigitalFilter first;
        first.type = 0;
        first.option = 5;
        chain.push_back(first);
    }
    kept_ = chain;

    windowT panel;
    if (panel.loadNibWindow(kNib, this) != 0 || !widget())
        return kStatusError;
    QWidget* content = widget();
    kv::host::Window* w = panel.window();
    kv::host::Window* ownerWindow = owner ? owner->window() : nullptr;
    if (w)
        w->setTitle(title ? *title : "Filter: " + (ownerWindow ? ownerWindow->title() : std::string()));
    QWidget* none = content->findChild<QWidget*>(QStringLiteral("viewNone"));
    QWidget* buttons = content->findChild<QWidget*>(QStringLiteral("buttons"));
    rowHeight_ = none ? none->height() : 60;
    baseHeight_ = buttons ? buttons->height() : content->height();
    width_ = content->width();
    layoutRows();
    // Beside the owner at the size of its rows, so the owner's trace stays in sight.
    if (w && ownerWindow)
        moveWindowBesideOnScreen(w, ownerWindow);

    long last = 0;
    std::vector<kv::host::Window*> others;
    if (ownerWindow)
        others.push_back(ownerWindow);
    runModalPanel(
        w, nullptr,
        [&](long tag, const kv::host::ModalEvent&) -> long {
            if (owned_ && ownerLife_.expired()) {
                // The window that held the chain went away: end as cancelled, touching nothing.
                rows_.clear();
                last = 2;
                return 2;
            }
            const long r = handle(tag);
            if (r >= 1)
                last = r;
            return r;
        },
        &others, [](const kv::host::ModalEvent&) { return false; });
    rows_.clear();
    panel.close();
    return last == 2 ? int(kStatusCancelled) : 0;
}

namespace {

int openDigitalFiltersDialog(DigitalFilterChain& chain, windowT* owner, const std::function<void()>& apply,
                             const std::string* title)
{
    // One filter dialog at a time: asked for again, the open one comes forward.
    if (openDialogs > 0) {
        bringWaitingDialogForward();
        return kStatusError;
    }
    ++openDialogs;
    struct Closed {
        ~Closed() { --openDialogs; }
    } closed;
    auto* dialog = new DigitalFiltersDialog;  // the window it loads owns it
    return dialog->run(chain, owner, apply, title);
}

} // namespace

extern "C" {
bool kdDigitalFiltersDialogInstalled = (digitalFiltersDialogRunner() = openDigitalFiltersDialog, true);
}
