#pragma once
// Web pages loaded off the screen by Qt WebEngine: captured (the page saved
// whole in MIME form, with its picture) and shown (a stored page drawn into
// pictures). The engine lives in a library of its own (kd_webpage), loaded
// the first time a page is asked for, so that the program starts without it.
// Pages get no new windows and no permissions; a program run as root runs
// the engine without its sandbox, which refuses root.
#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QString>
#include <QUrl>

#include <functional>

namespace kv::qt {

struct WebPageCapture {
    bool ok = false;
    QByteArray mhtml;  // the page saved whole (MIME form); empty when not asked for
    QImage snapshot;
    QString fault;     // why it failed, in words
};

// A page shown off the screen; its pictures go to the function given when
// it was made, until it is deleted.
class WebPageShown : public QObject {
public:
    using QObject::QObject;
};

class WebPageEngine {
public:
    virtual ~WebPageEngine() = default;
    // Loads url in a page of `size` off the screen and calls done once: with
    // its picture (and, with `save`, the page saved whole) once it has loaded;
    // with the fault when it fails or takes longer than timeoutMs. done is not
    // called once context is gone.
    virtual void capture(const QUrl& url, QSize size, bool save, int timeoutMs, QObject* context,
                         std::function<void(const WebPageCapture&)> done) = 0;
    // Shows a stored page (a local file) in a page of `size` off the screen;
    // shown is called with each picture of it as it changes.
    virtual WebPageShown* show(const QUrl& file, QSize size, std::function<void(const QImage&)> shown) = 0;
};

// The engine, its library loaded at the first call; none when it cannot be
// loaded (why in *error).
WebPageEngine* webPageEngine(QString* error = nullptr);
// Whether the engine's library has been loaded into the program.
bool webPageEngineLoaded();

} // namespace kv::qt

// The entry of the engine's library.
extern "C" kv::qt::WebPageEngine* kdWebPageEngine();
