// The A/D settings dialog "DialogSettingsAD" (trace and peak colours, line
// thickness, the combined windows' flags) and the note format dialog
// "DialogMemoFormat" (the switches of "ad_noteFormat") on Qt.
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <array>

#include "ad/AdDialog.h"
#include "ad/AdPeakDialog.h"
#include "ad/AdPeakDialogNS.h"
#include "ad/AdPreferences.h"
#include "foundation/Pref.h"
#include "foundation/stringf.h"

namespace {

// Colour components are 16-bit, and the shift keeps the high byte that a style sheet's rgb()
// takes: 65535 gives 255 and 32768 gives 128.
QString wellStyle(const PeakColour& c)
{
    return QStringLiteral("background: rgb(%1, %2, %3)").arg(c.red >> 8).arg(c.green >> 8).arg(c.blue >> 8);
}

// The dialog is the parent and so deletes the button. The "tag" property carries the control's
// number, by which it can be found whatever its text says.
QPushButton* button(QDialog& d, QGridLayout* g, int tag, const QString& text, int row, int column)
{
    auto* b = new QPushButton(text, &d);
    b->setProperty("tag", tag);
    g->addWidget(b, row, column);
    return b;
}

QCheckBox* box(QDialog& d, QGridLayout* g, int tag, const char* text, int row, int column, int span = 1)
{
    auto* b = new QCheckBox(QString::fromLatin1(text), &d);
    b->setProperty("tag", tag);
    g->addWidget(b, row, column, 1, span);
    return b;
}

// Edits a copy of the current settings, so nothing changes until OK hands the whole copy to
// applyAdSettings. Returns 0 after OK and 257 after Cancel or closing the window.
int runSettingsDialog()
{
    // Both preferences are read before the dialog opens, so that the cancel branch can put back
    // the values they held then.
    const kv::Value keptPref = Pref("AdDialog_pref").value(), keptPrint = Pref("adprint").value();
    AdSettingsEdit e = currentAdSettings();
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("DialogSettingsAD"));
    dialog.setWindowTitle(QStringLiteral("A/D settings"));
    auto* g = new QGridLayout(&dialog);
    g->addWidget(new QLabel(QStringLiteral("trace colours"), &dialog), 0, 0, 1, 4);
    std::array<QPushButton*, 16> wells{};
    // Maps one running index onto three arrays: 0 to 7 traces, 8 to 11 peaks, 12 to 15 bases, so
    // 13 is bases[1]. The explicit reference return type matters: without it the lambda would
    // return a copy and an assignment would never reach the edit.
    auto colourOf = [&](int i) -> PeakColour& {
        return i < 8 ? e.traces[std::size_t(i)] : i < 12 ? e.peaks[std::size_t(i - 8)] : e.bases[std::size_t(i - 12)];
    };
    // Eight trace wells fill two rows of four under tags 4 to 11: i = 5 is "ch6" with tag 9, in
    // row 2, column 1.
    for (int i = 0; i < 8; ++i) {
        wells[std::size_t(i)] = button(dialog, g, 4 + i, QStringLiteral("ch%1").arg(i + 1), 1 + i / 4, i % 4);
    }
    g->addWidget(new QLabel(QStringLiteral("peak colours"), &dialog), 3, 0, 1, 4);
    for (int i = 0; i < 4; ++i) {
        wells[std::size_t(8 + i)] = button(dialog, g, 12 + i, QStringLiteral("peak%1").arg(i + 1), 4, i);
        wells[std::size_t(12 + i)] = button(dialog, g, 16 + i, QStringLiteral("base%1").arg(i + 1), 5, i);
    }
    auto showWells = [&] {
        for (int i = 0; i < 16; ++i)
            wells[std::size_t(i)]->setStyleSheet(wellStyle(colourOf(i)));
    };
    showWells();
    // The index is captured by value because each well needs its own. The rest is captured by
    // reference, which holds because exec() runs inside this function while those locals still
    // exist.
    for (int i = 0; i < 16; ++i)
        QObject::connect(wells[std::size_t(i)], &QPushButton::clicked, &dialog, [&, i] {
            // The picker works on a copy, so a cancelled pick leaves the edited colour alone.
            PeakColour c = colourOf(i);
            // An installed picker takes the place of the built-in one.
            if (AdPeakControls::colourPicker() ? AdPeakControls::colourPicker()(c) : pickPeakColour(c)) {
                colourOf(i) = c;
                showWells();
            }
        });
    g->addWidget(new QLabel(QStringLiteral("line thickness"), &dialog), 6, 0);
    auto* thickness = new QLineEdit(QString::fromStdString(stringf("%g", e.lineThickness)), &dialog);
    thickness->setProperty("tag", 3);
    g->addWidget(thickness, 6, 1);
    QCheckBox* meanReturn = box(dialog, g, 25, "averaged window: return to the source after layout", 7, 0, 4);
    QCheckBox* multiReturn = box(dialog, g, 27, "multi-sweep window: return to the source after layout", 8, 0, 4);
    QCheckBox* hideMulti = box(dialog, g, 28, "hide the averaged window after multi-sweep", 9, 0, 4);
    QCheckBox* hideLog = box(dialog, g, 29, "hide the averaged window after log", 10, 0, 4);
    meanReturn->setChecked(e.meanReturnToSource);
    hideLog->setChecked(e.hideAfterLog);
    hideMulti->setChecked(e.hideAfterMultiSweep);
    multiReturn->setChecked(e.multiReturnToSource);
    QPushButton* cancel = button(dialog, g, 2, QStringLiteral("Cancel"), 11, 2);
    QPushButton* ok = button(dialog, g, 1, QStringLiteral("OK"), 11, 3);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) {
        Pref("AdDialog_pref").setValue(keptPref);
        Pref("adprint").setValue(keptPrint);
        return 257;
    }
    bool number = false;
    const double t = thickness->text().toDouble(&number);
    e.lineThickness = number ? t : 0.1;
    e.meanReturnToSource = meanReturn->isChecked();
    e.hideAfterLog = hideLog->isChecked();
    e.hideAfterMultiSweep = hideMulti->isChecked();
    e.multiReturnToSource = multiReturn->isChecked();
    applyAdSettings(e);
    return 0;
}

// Shows one check box for each key of the preference dictionary and writes them all back on OK.
// Returns 0, or 257 after putting the kept value back.
int runNoteFormatDialog()
{
    const kv::Value kept = Pref("ad_noteFormat").value();
    // A preference that is missing or of another type starts as an empty dictionary, so each box
    // shows its default.
    kv::Value edit = kept.isDictionary() ? kept : kv::Value::dictionary();
    QDialog dialog;
    dialog.setObjectName(QStringLiteral("DialogMemoFormat"));
    dialog.setWindowTitle(QStringLiteral("note format"));
    auto* g = new QGridLayout(&dialog);
    struct Switch {
        int tag;
        const char* key;
        const char* text;
        // Used just when the key has no value; a stored false still leaves the box off.
        bool onWhenMissing;
    };
    // The order is fixed by refresh, which addresses entries 6 to 9 by position: peak, base, all
    // peaks, kinetics. Insert new switches after them or adapt those indexes.
    static const Switch switches[] = {
        {100, "dataId", "data id", true},          {101, "exptime", "date and time", true},
        {102, "channum", "channel count", true},   {103, "freq", "sampling interval", true},
        {104, "duration", "duration", true},       {105, "gainInfo", "gain information", true},
        {108, "peak", "peak", true},               {109, "base", "base", true},
        {106, "allPeakBase", "all peaks", false},  {107, "logPeakWithKinetics", "kinetics", false},
        {110, "fitTau", "time constants of fits", true},
    };
    std::array<QCheckBox*, std::size(switches)> boxes{};
    for (std::size_t i = 0; i < std::size(switches); ++i) {
        const Switch& s = switches[i];
        // Two boxes to a row: entry 9 goes to row 4, column 1. The eleven entries end in row 5,
        // above the buttons in row 7.
        boxes[i] = box(dialog, g, s.tag, s.text, int(i / 2), int(i % 2));
        const kv::Value& v = edit.get(s.key);
        boxes[i]->setChecked(v.isNull() ? s.onWhenMissing : v.boolValue());
    }
    // The peak log's own switches act while its peak or base values are logged.
    auto refresh = [&] {
        // Disabling a box keeps its check mark, and OK still stores that mark.
        const bool on = boxes[6]->isChecked() || boxes[7]->isChecked();
        boxes[8]->setEnabled(on);
        boxes[9]->setEnabled(on);
    };
    for (QCheckBox* b : boxes)
        QObject::connect(b, &QCheckBox::toggled, &dialog, refresh);
    // The boxes were set before their signals were connected, so the first enabled state has to be
    // worked out here.
    refresh();
    QPushButton* cancel = button(dialog, g, 2, QStringLiteral("Cancel"), 7, 0);
    QPushButton* ok = button(dialog, g, 1, QStringLiteral("OK"), 7, 1);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    if (dialog.exec() != QDialog::Accepted) {
        Pref("ad_noteFormat").setValue(kept);
        return 257;
    }
    // Every switch is written, even an unchanged one, so after OK the defaults no longer apply.
    for (std::size_t i = 0; i < std::size(switches); ++i)
        edit.set(switches[i].key, boxes[i]->isChecked());
    Pref("ad_noteFormat").setValue(edit);
    return 0;
}

// Puts both functions into the hooks of AdDialog. It returns a value only so that a global's
// initializer can call it.
bool installAdSettingsDialogs()
{
    AdDialog::settingsDialog() = runSettingsDialog;
    AdDialog::noteFormatDialog() = runNoteFormatDialog;
    return true;
}

}  // namespace

// Installed while the program starts (kept by the library's INSTALLS).
extern bool kdAdSettingsDialogNSInstalled;
bool kdAdSettingsDialogNSInstalled = installAdSettingsDialogs();
