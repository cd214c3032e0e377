#include "foundation/PreferenceControlsNS.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QWidget>

#include "foundation/Pref.h"

void bindPreferenceControls(QWidget* view)
{
    if (!view)
        return;
    for (QCheckBox* box : view->findChildren<QCheckBox*>()) {
        const std::string key = box->objectName().toStdString();
        box->setChecked(Pref(kv::Value(key)).boolForKey(box->isChecked()));
        const Pref enabled(kv::Value(key + "Enabled"));
        if (!enabled.value().isNull())
            box->setEnabled(enabled.boolForKey(false));
        QObject::connect(box, &QCheckBox::toggled, box, [key](bool on) { Pref(kv::Value(key)).setValue(kv::Value(on)); });
    }
    for (QComboBox* menu : view->findChildren<QComboBox*>()) {
        const std::string key = menu->objectName().toStdString();
        const int i = Pref(kv::Value(key)).intValue(0);
        menu->setCurrentIndex(i >= 0 && i < menu->count() ? i : 0);
        QObject::connect(menu, &QComboBox::activated, menu,
                         [key](int index) { Pref(kv::Value(key)).setValue(kv::Value(index)); });
    }
    for (QSpinBox* field : view->findChildren<QSpinBox*>()) {
        const std::string key = field->objectName().toStdString();
        field->setValue(Pref(kv::Value(key)).intValue(field->value()));
        QObject::connect(field, &QSpinBox::valueChanged, field,
                         [key](int v) { Pref(kv::Value(key)).setValue(kv::Value(v)); });
    }
    for (QDoubleSpinBox* field : view->findChildren<QDoubleSpinBox*>()) {
        const std::string key = field->objectName().toStdString();
        field->setValue(Pref(kv::Value(key)).doubleForKey(field->value()));
        QObject::connect(field, &QDoubleSpinBox::valueChanged, field,
                         [key](double v) { Pref(kv::Value(key)).setValue(kv::Value(v)); });
    }
}
