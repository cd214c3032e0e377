#include "platform/qt/qtWebPage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLibrary>

#include <unistd.h>

#include <cstdlib>

namespace kv::qt {

namespace {

bool loaded = false;

} // namespace

WebPageEngine* webPageEngine(QString* error)
{
    static WebPageEngine* engine = nullptr;
    static QString why;
    static bool tried = false;
    if (!tried) {
        tried = true;
        // The engine's sandbox refuses to run as root.
        if (::geteuid() == 0 && !std::getenv("QTWEBENGINE_DISABLE_SANDBOX"))
            ::setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        // Beside the program first, then where the build made it.
        QStringList places{QCoreApplication::applicationDirPath() + QStringLiteral("/libkd_webpage.so")};
#ifdef KD_WEBPAGE_LIBRARY
        places << QStringLiteral(KD_WEBPAGE_LIBRARY);
#endif
        for (const QString& place : places) {
            if (!QFile::exists(place))
                continue;
            QLibrary library(place);
            library.setLoadHints(QLibrary::ResolveAllSymbolsHint);
            auto entry = reinterpret_cast<WebPageEngine* (*)()>(library.resolve("kdWebPageEngine"));
            if (!entry) {
                why = library.errorString();
                continue;
            }
            engine = entry();
            loaded = engine != nullptr;
            break;
        }
        if (!engine && why.isEmpty())
            why = QStringLiteral("the web engine is not installed");
    }
    if (!engine && error)
        *error = why;
    return engine;
}

bool webPageEngineLoaded()
{
    return loaded;
}

} // namespace kv::qt
