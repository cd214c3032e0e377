// The option views below the record store's export save panels: the window
// files "ViewAdExportAsIgorBinary", "ViewAdExportAsText" and "ViewExportABF".
// Each check box and pop-up menu is named by the preference it shows and
// changes it as soon as it is used, so that the export reads what the panel
// showed and the next panel shows it again. And the options view of one
// record's sweep text export ("ViewAdExportText").
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QPointer>
#include <QWidget>

#include <algorithm>

#include "ad/AdMeta.h"
#include "foundation/PreferenceControlsNS.h"
#include "ad/AdMetaExport.h"
#include "element/timeUnitTable.h"
#include "foundation/stringf.h"
#include "foundation/Pref.h"
#include "foundation/wincNS.h"
#include "platform/dispatch.h"
#include "platform/qt/qtHost.h"

namespace {

class ExportOptionsViewNS : public AdMeta::ExportOptionsView {
public:
    explicit ExportOptionsViewNS(QWidget* view) : view_(view) {}
    ~ExportOptionsViewNS() override { delete view_.data(); }

    void bind() { bindPreferenceControls(view_); }

    kv::host::View* view() override { return view_ ? kv::qt::QtView::of(view_) : nullptr; }

private:
    QPointer<QWidget> view_;
};

std::unique_ptr<AdMeta::ExportOptionsView> makeExportOptionsView(const std::string& windowFile)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !kv::dispatch::isMainThread())
        return nullptr;
    QWidget* loaded = wincNS::loadWindowFile(windowFile);
    if (!loaded)
        return nullptr;
    auto view = std::make_unique<ExportOptionsViewNS>(loaded);
    view->bind();
    return view;
}


// The options view of one record's sweep text export ("ViewAdExportText"):
// filled from the options and the record, read back when the panel closes.
class SweepTextViewNS : public AdSweepTextView {
public:
    SweepTextViewNS(QWidget* view, const AdSweepTextOptions& o, const AdSweepTextPanelFacts& facts) : view_(view)
    {
        for (int i = 0; i < 8; ++i)
            if (QCheckBox* box = child<QCheckBox>(QStringLiteral("channel%1").arg(i + 1))) {
                box->setChecked(o.channels & (1u << i));
                box->setEnabled(i < facts.channelCount);
            }
        if (auto* l = child<QLabel>(QStringLiteral("wholePoints")))
            l->setText(QString::fromStdString(stringf("%d points", int(facts.wholePoints))));
        QRadioButton* whole = child<QRadioButton>(QStringLiteral("wholeSweep"));
        QRadioButton* range = child<QRadioButton>(QStringLiteral("shownRange"));
        auto* rangePoints = child<QLabel>(QStringLiteral("rangePoints"));
        if (whole && range) {
            (o.wholeSweep || !facts.rangePoints ? whole : range)->setChecked(true);
            range->setEnabled(facts.rangePoints.has_value());
        }
        if (rangePoints) {
            rangePoints->setVisible(facts.rangePoints.has_value());
            if (facts.rangePoints)
                rangePoints->setText(QString::fromStdString(stringf("%d points", int(*facts.rangePoints))));
        }
        check(QStringLiteral("timeColumn"), o.timeColumn);
        if (auto* units = child<QComboBox>(QStringLiteral("timeUnit"))) {
            for (int u = -2; u <= 3; ++u)
                units->addItem(QString::fromLatin1(timeUnitTable::name(u, 0)));
            units->setCurrentIndex(std::clamp(o.timeUnit + 2, 0, units->count() - 1));
        }
        check(QStringLiteral("headerLine"), o.headerLine);
        check(QStringLiteral("namesFromDataIds"), o.namesFromDataIds);
        // The sweep choice: cell tag 1 all sweeps of the file, tag 2 the current sweep on.
        const int tag = o.allSweeps ? 1 : 2;
        for (QRadioButton* cell : view_->findChildren<QRadioButton*>())
            if (cell->property("tag").isValid()) {
                cell->setChecked(cell->property("tag").toInt() == tag);
                QObject::connect(cell, &QRadioButton::toggled, view_, [this] { keepConsistent(false); });
            }
        check(QStringLiteral("separateFiles"), o.separateFiles);
        if (auto* count = child<QLineEdit>(QStringLiteral("sweepCount"))) {
            count->setValidator(new QIntValidator(1, 1000000, count));
            count->setText(QString::number(std::max<std::int32_t>(1, o.sweepCount)));
        }
        if (auto* separate = child<QCheckBox>(QStringLiteral("separateFiles")))
            QObject::connect(separate, &QCheckBox::clicked, view_, [this] { keepConsistent(true); });
        // The companion box answers for the other choice: using it ends separate files.
        if (auto* companion = child<QCheckBox>(QStringLiteral("countedSweeps")))
            QObject::connect(companion, &QCheckBox::clicked, view_, [this] {
                check(QStringLiteral("separateFiles"), false);
                keepConsistent(false);
            });
        keepConsistent(false);
    }
    ~SweepTextViewNS() override { delete view_.data(); }

    kv::host::View* view() override { return view_ ? kv::qt::QtView::of(view_) : nullptr; }

    AdSweepTextOptions options() const override
    {
        AdSweepTextOptions o = AdSweepTextOptions::current();
        if (!view_)
            return o;
        o.channels = 0;
        for (int i = 0; i < 8; ++i)
            if (isChecked(QStringLiteral("channel%1").arg(i + 1)))
                o.channels |= std::uint8_t(1u << i);
        const QRadioButton* range = child<QRadioButton>(QStringLiteral("shownRange"));
        o.wholeSweep = !(range && range->isEnabled() && range->isChecked());
        o.timeColumn = isChecked(QStringLiteral("timeColumn"));
        if (auto* units = child<QComboBox>(QStringLiteral("timeUnit")))
            o.timeUnit = std::int16_t(units->currentIndex() - 2);
        o.headerLine = isChecked(QStringLiteral("headerLine"));
        o.namesFromDataIds = isChecked(QStringLiteral("namesFromDataIds"));
        o.allSweeps = allSweepsChosen();
        o.separateFiles = isChecked(QStringLiteral("separateFiles"));
        if (auto* count = child<QLineEdit>(QStringLiteral("sweepCount")))
            o.sweepCount = std::max(1, count->text().toInt());
        return o;
    }

private:
    template <class W>
    W* child(const QString& name) const
    {
        return view_ ? view_->findChild<W*>(name) : nullptr;
    }
    void check(const QString& name, bool on) const
    {
        if (auto* b = child<QAbstractButton>(name))
            b->setChecked(on);
    }
    bool isChecked(const QString& name) const
    {
        const auto* b = child<QAbstractButton>(name);
        return b && b->isChecked();
    }
    bool allSweepsChosen() const
    {
        for (const QRadioButton* cell : view_->findChildren<QRadioButton*>())
            if (cell->property("tag").toInt() == 1)
                return cell->isChecked();
        return false;
    }
    void keepConsistent(bool separateBoxUsed)
    {
        const AdSweepTextChoice c =
            sweepTextChoice(allSweepsChosen(), isChecked(QStringLiteral("separateFiles")), separateBoxUsed);
        if (auto* separate = child<QCheckBox>(QStringLiteral("separateFiles"))) {
            separate->setChecked(c.separateFiles);
            separate->setEnabled(c.separateEnabled);
        }
        check(QStringLiteral("countedSweeps"), c.companion);
        if (auto* count = child<QLineEdit>(QStringLiteral("sweepCount")))
            count->setHidden(c.countHidden);
    }

    QPointer<QWidget> view_;
};

std::unique_ptr<AdSweepTextView> makeSweepTextView(const AdSweepTextOptions& o, const AdSweepTextPanelFacts& facts)
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()) || !kv::dispatch::isMainThread())
        return nullptr;
    QWidget* loaded = wincNS::loadWindowFile("ViewAdExportText");
    if (!loaded)
        return nullptr;
    return std::make_unique<SweepTextViewNS>(loaded, o, facts);
}

}  // namespace

bool kdAdMetaExportViewNSInstalled =
    (AdMeta::exportOptionsView() = makeExportOptionsView, sweepTextViewMaker() = makeSweepTextView, true);
