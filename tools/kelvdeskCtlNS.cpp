// kelvdesk-ctl: drives the running program through its scripting object on the
// session bus.
//
//   kelvdesk-ctl list images|ads|documents
//   kelvdesk-ctl plots <image>
//   kelvdesk-ctl exists image|ad|document <element>
//   kelvdesk-ctl get image|ad|document <element> <property>
//   kelvdesk-ctl set image|ad|document <element> <property> <value>
//   kelvdesk-ctl export image|ad|document <element> [key=value ...]
//   kelvdesk-ctl close image|ad|document <element>
//   kelvdesk-ctl show-neuron-tracing <image>
//   kelvdesk-ctl print
//
// An element is a number counted from 1 ("image 1" is the first), or a name;
// "name:<text>" names an element whose name is a number. Properties: name;
// images magnification, frame, zFrame; A/D windows dataID. Export keys:
// FileType (pdf, tiff, movie, igor, excel), File, tiffFormat, separatedSegment,
// combinedSegments, speed; export prints the paths of the files it wrote. A
// script error prints its number and text and ends with status 1; without a
// running program the status is 2.
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QStringList>
#include <QVariantMap>

#include <cstdio>
#include <string>

namespace {

const char* kService = "org.kelvdesk.KelvDesk";
const char* kPath = "/org/kelvdesk/KelvDesk";
const char* kInterface = "org.kelvdesk.KelvDesk";

int usage()
{
    std::fprintf(stderr,
                 "usage: kelvdesk-ctl list images|ads|documents\n"
                 "       kelvdesk-ctl plots <image>\n"
                 "       kelvdesk-ctl exists|close <class> <element>\n"
                 "       kelvdesk-ctl get <class> <element> <property>\n"
                 "       kelvdesk-ctl set <class> <element> <property> <value>\n"
                 "       kelvdesk-ctl export <class> <element> [key=value ...]\n"
                 "       kelvdesk-ctl show-neuron-tracing <image>\n"
                 "       kelvdesk-ctl print\n"
                 "class: image, ad or document; element: a number from 1, a name, or name:<text>\n");
    return 64;
}

// The list key of a class name; empty for an unknown one.
QString listKey(const QString& cls)
{
    if (cls == QLatin1String("image") || cls == QLatin1String("images"))
        return QStringLiteral("images");
    if (cls == QLatin1String("ad") || cls == QLatin1String("ads"))
        return QStringLiteral("ads");
    if (cls == QLatin1String("document") || cls == QLatin1String("documents"))
        return QStringLiteral("documents");
    return {};
}

// An element as the index (0-based, -1 for a name) and the name.
void element(const QString& text, int& index, QString& name)
{
    if (text.startsWith(QLatin1String("name:"))) {
        index = -1;
        name = text.mid(5);
        return;
    }
    bool ok = false;
    const int n = text.toInt(&ok);
    if (ok && n >= 1) {
        index = n - 1;
        name.clear();
    } else if (ok) {
        index = 1 << 30; // no element has a number below 1
        name.clear();
    } else {
        index = -1;
        name = text;
    }
}

// A value as typed: an integer, a number, true/false, else a text.
QVariant typed(const QString& text)
{
    bool ok = false;
    const qlonglong i = text.toLongLong(&ok);
    if (ok)
        return i;
    const double d = text.toDouble(&ok);
    if (ok)
        return d;
    if (text == QLatin1String("true") || text == QLatin1String("false"))
        return text == QLatin1String("true");
    return text;
}

const QString kConnection = QStringLiteral("kelvdesk-ctl");

int call(const QString& method, const QList<QVariant>& args, QDBusMessage& reply)
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kConnection);
    if (!bus.isConnected()) {
        std::fprintf(stderr, "kelvdesk-ctl: no session bus\n");
        return 2;
    }
    QDBusMessage m = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QString::fromLatin1(kPath),
                                                    QString::fromLatin1(kInterface), method);
    m.setArguments(args);
    reply = bus.call(m, QDBus::Block, 120000);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == QLatin1String("org.kelvdesk.KelvDesk.ScriptError")) {
            const QString text = reply.errorMessage();
            const int space = text.indexOf(QLatin1Char(' '));
            std::fprintf(stderr, "kelvdesk-ctl: error %s: %s\n", text.left(space).toUtf8().constData(),
                         text.mid(space + 1).toUtf8().constData());
            return 1;
        }
        // A running program that has not answered (a dialog of the command
        // waiting for the user) is not a program that is not running.
        if (reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
            reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.Timeout")) {
            std::fprintf(stderr, "kelvdesk-ctl: Kelv Desk did not answer in time (%s)\n",
                         reply.errorMessage().toUtf8().constData());
            return 1;
        }
        std::fprintf(stderr, "kelvdesk-ctl: Kelv Desk is not running (%s)\n",
                     reply.errorMessage().toUtf8().constData());
        return 2;
    }
    return 0;
}

void printValue(const QVariant& v)
{
    QVariant value = v.canConvert<QDBusVariant>() ? v.value<QDBusVariant>().variant() : v;
    if (value.typeId() == QMetaType::QStringList) {
        for (const QString& s : value.toStringList())
            std::printf("%s\n", s.toUtf8().constData());
        return;
    }
    if (value.typeId() == QMetaType::Bool) {
        std::printf("%s\n", value.toBool() ? "true" : "false");
        return;
    }
    std::printf("%s\n", value.toString().toUtf8().constData());
}

} // namespace

int run(QStringList a);

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The bus's own value types are known before its thread first meets them.
    qRegisterMetaType<QDBusVariant>();
    qRegisterMetaType<QDBusObjectPath>();
    qRegisterMetaType<QDBusSignature>();
    qRegisterMetaType<QDBusUnixFileDescriptor>();
    qRegisterMetaType<QDBusArgument>();
    const int status = run(app.arguments().mid(1));
    // The connection goes before the application: nothing of it outlives main.
    QDBusConnection::disconnectFromBus(kConnection);
    return status;
}

int run(QStringList a)
{
    if (a.isEmpty())
        return usage();
    const QString command = a[0];
    QDBusMessage reply;
    int st = 0;
    if (command == QLatin1String("print") && a.size() == 1) {
        st = call(QStringLiteral("Print"), {}, reply);
    } else if (command == QLatin1String("list") && a.size() == 2 && !listKey(a[1]).isEmpty()) {
        st = call(QStringLiteral("List"), {listKey(a[1])}, reply);
    } else if ((command == QLatin1String("plots") || command == QLatin1String("show-neuron-tracing")) &&
               a.size() == 2) {
        int index;
        QString name;
        element(a[1], index, name);
        st = call(command == QLatin1String("plots") ? QStringLiteral("Plots") : QStringLiteral("ShowNeuronTracing"),
                  {index, name}, reply);
    } else if (a.size() >= 3 && !listKey(a[1]).isEmpty()) {
        int index;
        QString name;
        element(a[2], index, name);
        const QString key = listKey(a[1]);
        if (command == QLatin1String("exists") && a.size() == 3) {
            st = call(QStringLiteral("Exists"), {key, index, name}, reply);
        } else if (command == QLatin1String("close") && a.size() == 3) {
            st = call(QStringLiteral("Close"), {key, index, name}, reply);
        } else if (command == QLatin1String("get") && a.size() == 4) {
            st = call(QStringLiteral("Get"), {key, index, name, a[3]}, reply);
        } else if (command == QLatin1String("set") && a.size() == 5) {
            st = call(QStringLiteral("Set"), {key, index, name, a[3], QVariant::fromValue(QDBusVariant(typed(a[4])))},
                      reply);
        } else if (command == QLatin1String("export")) {
            QVariantMap args;
            for (int i = 3; i < a.size(); ++i) {
                const int eq = a[i].indexOf(QLatin1Char('='));
                if (eq <= 0)
                    return usage();
                const QString k = a[i].left(eq), v = a[i].mid(eq + 1);
                args.insert(k, k == QLatin1String("File") || k == QLatin1String("FileType") ||
                                       k == QLatin1String("tiffFormat")
                                   ? QVariant(v)
                                   : typed(v));
            }
            // The answer is the list of the files written, printed one a line.
            st = call(QStringLiteral("Export"), {key, index, name, args}, reply);
        } else {
            return usage();
        }
    } else {
        return usage();
    }
    if (st != 0)
        return st;
    if (!reply.arguments().isEmpty())
        printValue(reply.arguments()[0]);
    return 0;
}
