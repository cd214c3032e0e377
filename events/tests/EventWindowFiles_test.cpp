// The window files of event detection lay their texts out so that each can be read
// whole: every label, check box, radio button and push button is wide enough for its
// text and lies inside its window; a pop-up is wide enough for its longest item.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QWidget>

#include <memory>
#include <string>

#include "foundation/WindowFileLoaderNS.h"

namespace {

std::unique_ptr<QWidget> load(const std::string& nib)
{
    QFile file(QString::fromStdString(KD_SOURCE_DIR "/resources/ui/" + nib + ".ui"));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    WindowFileLoaderNS loader;
    return std::unique_ptr<QWidget>(loader.load(&file));
}

// The width a control needs to show its text without cutting it.
int neededWidth(const QWidget* w, const QString& text)
{
    const QFontMetrics m(w->font());
    const int textWidth = m.horizontalAdvance(text);
    const QStyle* style = w->style();
    if (qobject_cast<const QCheckBox*>(w))
        return style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, w) +
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, w) + textWidth;
    if (qobject_cast<const QRadioButton*>(w))
        return style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, w) +
               style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, w) + textWidth;
    if (qobject_cast<const QComboBox*>(w)) {
        QStyleOptionComboBox o;
        o.initFrom(w);
        return style->sizeFromContents(QStyle::CT_ComboBox, &o, QSize(textWidth, m.height()), w).width();
    }
    if (qobject_cast<const QPushButton*>(w))
        return textWidth + 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, w);
    return textWidth;
}

} // namespace

TEST(EventWindowFiles, EveryTextFitsItsControlAndItsWindow)
{
    for (const char* nib : {"DialogEventDetect", "DialogEventDetectInfo", "DialogEventDetectIgor",
                            "DialogEventDetectPulseCount", "TinyEventCounter", "DialogSeqPlotSearchEvents"}) {
        SCOPED_TRACE(nib);
        std::unique_ptr<QWidget> root = load(nib);
        ASSERT_TRUE(root);
        const QRect window(QPoint(0, 0), root->size());
        for (QWidget* w : root->findChildren<QWidget*>()) {
            QString text;
            if (auto* label = qobject_cast<QLabel*>(w); label && !label->wordWrap())
                text = label->text();
            else if (auto* button = qobject_cast<QAbstractButton*>(w))
                text = button->text();
            else if (auto* popup = qobject_cast<QComboBox*>(w))
                for (int i = 0; i < popup->count(); ++i)
                    if (popup->itemText(i).size() > text.size())
                        text = popup->itemText(i);
            if (text.isEmpty() || text.contains('<'))
                continue;
            SCOPED_TRACE(w->objectName().toStdString() + " \"" + text.toStdString() + "\"");
            EXPECT_LE(neededWidth(w, text), w->width());
            const QRect r(w->mapTo(root.get(), QPoint(0, 0)), w->size());
            EXPECT_TRUE(window.contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
        }
    }
}
