#include <QCoreApplication>
#include <QDBusConnection>

#include "app/ScriptingNS.h"
#include "app/kelvMain.h"

int main(int argc, char** argv)
{
    KelvMainOptions options;
    // Scripts reach the program on the session bus once it has launched; the
    // object goes with the application.
    options.afterLaunch = [](kelv_cocoa&) {
        auto* scripting = new ScriptingNS;
        scripting->setParent(QCoreApplication::instance());
        scripting->registerOn(QDBusConnection::sessionBus());
    };
    return kelvMain(argc, argv, options);
}
