/*
 * Turns a default into a QVariant on writing and back into a kv::Value on reading, where the
 * variant's type tells value() how to decode it. One mutex guards the QSettings calls made after
 * construction, while values are converted outside it. A write may stay in memory until
 * synchronize(), the destructor or QSettings' own event-loop sync puts it on disk.
 */
#include "platform/qt/settingsDefaults.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QVariant>

#include "platform/plist.h"

namespace kv::qt {

namespace {

QString keyText(std::string_view key)
{
    return QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size()));
}

} // namespace

SettingsDefaults::SettingsDefaults()
    : settings_(std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, "Kelv Desk", "Kelv Desk"))
{
}

SettingsDefaults::SettingsDefaults(const QString& iniPath)
    : settings_(std::make_unique<QSettings>(iniPath, QSettings::IniFormat))
{
}

SettingsDefaults::~SettingsDefaults()
{
    std::lock_guard<std::mutex> g(lock_);
    settings_->sync();
}

kv::Value SettingsDefaults::value(std::string_view key) const
{
    QVariant v;
    {
        std::lock_guard<std::mutex> g(lock_);
        v = settings_->value(keyText(key));
    }
    // An absent key gives an invalid variant and reads as null.
    if (!v.isValid())
        return kv::Value();
    if (v.typeId() == QMetaType::QByteArray) {
        QByteArray b = v.toByteArray();
        kv::Value out;
        if (kv::plist::read(reinterpret_cast<const std::uint8_t*>(b.constData()), static_cast<std::size_t>(b.size()),
                            out) == 0)
            return out;
        // Bytes that do not parse as a property list come back unchanged as data.
        return kv::Value::data(b.constData(), static_cast<std::size_t>(b.size()));
    }
    // An entry typed by hand as count=5 reads as the text "5", not a number.
    return kv::Value(v.toString().toStdString());
}

void SettingsDefaults::setValue(std::string_view key, const kv::Value& value)
{
    // Stays invalid for a null value, which selects remove() below; an empty text is still valid
    // and gets stored.
    QVariant v;
    if (const std::string* s = value.asString()) {
        v = QString::fromStdString(*s);
    } else if (!value.isNull()) {
        kv::Bytes b;
        if (kv::plist::writeBinary(value, b) != 0)
            return;  // not storable (an archived object): the default stays as it was
        v = QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size()));
    }
    std::lock_guard<std::mutex> g(lock_);
    if (v.isValid())
        settings_->setValue(keyText(key), v);
    else
        settings_->remove(keyText(key));
}

void SettingsDefaults::synchronize()
{
    std::lock_guard<std::mutex> g(lock_);
    settings_->sync();
}

void installSettingsDefaults()
{
    kv::Defaults::setStandard(std::make_shared<SettingsDefaults>());
}

} // namespace kv::qt
