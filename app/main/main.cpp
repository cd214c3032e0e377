#include <QDBusConnection>

#include <memory>

#include "app/ScriptingNS.h"
#include "app/kelvMain.h"

int main(int argc, char** argv)
{
    // Scripts reach the program on the session bus once it has launched.
    std::unique_ptr<ScriptingNS> scripting;
    KelvMainOptions options;
    options.afterLaunch = [&](kelv_cocoa&) {
        scripting = std::make_unique<ScriptingNS>();
        scripting->registerOn(QDBusConnection::sessionBus());
    };
    int status = kelvMain(argc, argv, options);
    scripting.reset();
    return status;
}
