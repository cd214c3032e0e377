#pragma once
// The program's scripting object on the session bus: service
// "org.kelvdesk.KelvDesk", object "/org/kelvdesk/KelvDesk", interface
// "org.kelvdesk.KelvDesk". Elements of the lists "documents", "images" and
// "ads" are named by a 0-based index, or by name when the index is negative.
// Script errors come back as the D-Bus error "org.kelvdesk.KelvDesk.ScriptError"
// whose message is the error number, a space and its text
// ("-1728 No such image."). kelvdesk-ctl calls it from the command line.
#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusVariant>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

class ScriptingNS : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kelvdesk.KelvDesk")
public:
    static constexpr const char* kService = "org.kelvdesk.KelvDesk";
    static constexpr const char* kPath = "/org/kelvdesk/KelvDesk";
    static constexpr const char* kErrorName = "org.kelvdesk.KelvDesk.ScriptError";

    // Registers the object on the bus, and the service name when no other copy
    // holds it; false when the object could not be registered.
    bool registerOn(QDBusConnection bus);

public Q_SLOTS:
    // The names of a list's elements, in order.
    QStringList List(const QString& key);
    // The names of the plots attached to an image.
    QStringList Plots(int index, const QString& name);
    bool Exists(const QString& key, int index, const QString& name);
    QDBusVariant Get(const QString& key, int index, const QString& name, const QString& property);
    void Set(const QString& key, int index, const QString& name, const QString& property, const QDBusVariant& value);
    // Arguments "FileType", "File", "tiffFormat", "separatedSegment", "combinedSegments", "speed".
    // Answers the paths of the files written; a failure is a script error with
    // its status and sentence.
    QStringList Export(const QString& key, int index, const QString& name, const QVariantMap& arguments);
    void Close(const QString& key, int index, const QString& name);
    void ShowNeuronTracing(int index, const QString& name);
    // Accepted; does nothing.
    void Print();

private:
    void fail(int number, const std::string& text);
};
