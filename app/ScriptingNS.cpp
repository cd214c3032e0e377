#include "app/ScriptingNS.h"

#include <QApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QWidget>

#include "app/scriptingModel.h"
#include "foundation/dialogs.h"
#include "foundation/windowT.h"
#include "platform/qt/qtDialogHost.h"
#include "platform/status.h"

namespace {

kv::Value valueOf(const QVariant& v)
{
    switch (v.typeId()) {
    case QMetaType::Bool: return kv::Value(v.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return kv::Value(std::int64_t(v.toLongLong()));
    case QMetaType::Double: return kv::Value(v.toDouble());
    default: break;
    }
    // A number written as text reads as the number.
    bool ok = false;
    const double d = v.toString().toDouble(&ok);
    return ok ? kv::Value(d) : kv::Value(v.toString().toStdString());
}

QVariant variantOf(const kv::Value& v)
{
    if (const std::string* s = v.asString())
        return QString::fromStdString(*s);
    if (std::optional<std::int64_t> i = v.asInteger())
        return qlonglong(*i);
    return v.doubleValue();
}

} // namespace

bool ScriptingNS::registerOn(QDBusConnection bus)
{
    if (!bus.isConnected())
        return false;
    if (!bus.registerObject(QString::fromLatin1(kPath), this, QDBusConnection::ExportAllSlots))
        return false;
    if (QDBusConnectionInterface* iface = bus.interface())
        iface->registerService(QString::fromLatin1(kService), QDBusConnectionInterface::DontQueueService,
                               QDBusConnectionInterface::DontAllowReplacement);
    return true;
}

void ScriptingNS::fail(int number, const std::string& text)
{
    if (calledFromDBus())
        sendErrorReply(QString::fromLatin1(kErrorName),
                       QString::number(number) + QLatin1Char(' ') + QString::fromStdString(text));
}

QStringList ScriptingNS::List(const QString& key)
{
    QStringList names;
    for (windowControllerT* c : kv::scripting::orderedList(key.toStdString()))
        names << QString::fromStdString(kv::scripting::nameOf(c));
    return names;
}

QStringList ScriptingNS::Plots(int index, const QString& name)
{
    kv::scripting::ScriptError e;
    windowControllerT* c = kv::scripting::element("images", index, name.toStdString(), false, e);
    QStringList names;
    if (!c) {
        fail(e.number, e.text);
        return names;
    }
    for (windowControllerT* p : kv::scripting::orderedPlots(c))
        names << QString::fromStdString(kv::scripting::nameOf(p));
    return names;
}

bool ScriptingNS::Exists(const QString& key, int index, const QString& name)
{
    kv::scripting::ScriptError e;
    return kv::scripting::element(key.toStdString(), index, name.toStdString(), true, e) != nullptr;
}

QDBusVariant ScriptingNS::Get(const QString& key, int index, const QString& name, const QString& property)
{
    kv::scripting::ScriptError e;
    windowControllerT* c = kv::scripting::element(key.toStdString(), index, name.toStdString(), false, e);
    kv::Value v;
    if (c)
        v = kv::scripting::getProperty(c, property.toStdString(), e);
    if (e.number != 0) {
        fail(e.number, e.text);
        return QDBusVariant(QVariant(QString()));
    }
    return QDBusVariant(variantOf(v));
}

void ScriptingNS::Set(const QString& key, int index, const QString& name, const QString& property,
                      const QDBusVariant& value)
{
    kv::scripting::ScriptError e;
    windowControllerT* c = kv::scripting::element(key.toStdString(), index, name.toStdString(), false, e);
    if (c)
        kv::scripting::setProperty(c, property.toStdString(), valueOf(value.variant()), e);
    if (e.number != 0)
        fail(e.number, e.text);
}

QStringList ScriptingNS::Export(const QString& key, int index, const QString& name, const QVariantMap& arguments)
{
    kv::scripting::ScriptError e;
    windowControllerT* c = kv::scripting::element(key.toStdString(), index, name.toStdString(), false, e);
    if (!c) {
        fail(e.number, e.text);
        return {};
    }
    kv::Value args = kv::Value::dictionary();
    for (auto it = arguments.begin(); it != arguments.end(); ++it)
        args.set(it.key().toStdString(), valueOf(it.value()));
    // "File", "FileType" and "tiffFormat" stay texts.
    for (const char* k : {"File", "FileType", "tiffFormat"})
        if (arguments.contains(QLatin1String(k)))
            args.set(k, kv::Value(arguments.value(QLatin1String(k)).toString().toStdString()));
    std::vector<std::string> written;
    const int st = kv::scripting::exportWindow(c, args, &written);
    if (st != 0) {
        messageForFailure(st);
        fail(st, lastErrorMessage());
    }
    QStringList paths;
    for (const std::string& p : written)
        paths << QString::fromStdString(p);
    return paths;
}

namespace {

// Whether a question of the toolkit (a text asked, an alert) waits over the
// program beside c's window: it holds the windows as the program's own dialogs
// do, whose waits closeWindow already answers.
bool questionWaitsBeside(windowControllerT* c)
{
    QWidget* question = QApplication::activeModalWidget();
    if (!question)
        return false;
    windowT* w = c ? c->windowt() : nullptr;
    QWidget* own = w ? kv::qt::widgetOf(w->window()) : nullptr;
    return own && own->window() != question->window();
}

} // namespace

void ScriptingNS::Close(const QString& key, int index, const QString& name)
{
    kv::scripting::ScriptError e;
    if (windowControllerT* c = kv::scripting::element(key.toStdString(), index, name.toStdString(), false, e)) {
        const int st = questionWaitsBeside(c)
                           ? closeWaitsMessage(kv::scripting::nameOf(c))
                           : kv::scripting::closeWindow(c);
        if (st != 0) {
            messageForFailure(st);
            fail(st, lastErrorMessage());
        }
    } else {
        fail(e.number, e.text);
    }
}

void ScriptingNS::ShowNeuronTracing(int index, const QString& name)
{
    kv::scripting::ScriptError e;
    if (windowControllerT* c = kv::scripting::element("images", index, name.toStdString(), false, e))
        kv::scripting::showNeuronTracing(c);
    else
        fail(e.number, e.text);
}

void ScriptingNS::Print() {}
