// The web engine's library: pages loaded off the screen in Qt WebEngine views,
// captured or shown as pictures. Loaded by platform/qt/qtWebPage.cpp the
// first time a page is asked for.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QOpenGLContext>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineView>
#include <QWidget>

#include <memory>

#include "platform/qt/qtWebPage.h"

// Qt's context that the contexts of the engine share (exported by Qt GUI; the
// engine needs one, and a program that loads the engine after it started has
// none).
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace {

// How long after loading a page is drawn: the engine paints it after it
// reports the load.
constexpr int kPaintDelayMs = 300;
// How often a shown page is drawn again (a page may change by itself).
constexpr int kRedrawIntervalMs = 2000;

// A page that opens no windows and is granted no permission; its messages
// to the console are not passed on.
class QuietPage : public QWebEnginePage {
public:
    QuietPage(QWebEngineProfile* profile, QObject* parent) : QWebEnginePage(profile, parent)
    {
        connect(this, &QWebEnginePage::featurePermissionRequested, this,
                [this](const QUrl& origin, QWebEnginePage::Feature feature) {
                    setFeaturePermission(origin, feature, QWebEnginePage::PermissionDeniedByUser);
                });
        QWebEngineSettings* s = settings();
        s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
        s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
        s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
        s->setAttribute(QWebEngineSettings::ShowScrollBars, false);
        s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, true);
        s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    }

protected:
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString&, int, const QString&) override {}
};

// An off-screen window holding a view of the page.
struct OffScreenView {
    std::unique_ptr<QWidget> window;
    QWebEngineView* view = nullptr;
    QuietPage* page = nullptr;

    OffScreenView(QWebEngineProfile* profile, QSize size)
    {
        // A window of its own outside the screens, which the window manager
        // neither places nor lists.
        window = std::make_unique<QWidget>(nullptr, Qt::Tool | Qt::FramelessWindowHint |
                                                        Qt::X11BypassWindowManagerHint |
                                                        Qt::WindowDoesNotAcceptFocus);
        window->setAttribute(Qt::WA_ShowWithoutActivating);
        window->setGeometry(-2000 - size.width(), -2000 - size.height(), size.width(), size.height());
        view = new QWebEngineView(window.get());
        page = new QuietPage(profile, view);
        view->setPage(page);
        view->setGeometry(0, 0, size.width(), size.height());
        window->show();
    }
};

class Capture : public QObject {
public:
    Capture(QWebEngineProfile* profile, const QUrl& url, QSize size, bool save, int timeoutMs, QObject* context,
            std::function<void(const kv::qt::WebPageCapture&)> done)
        : profile_(profile), context_(context), save_(save), done_(std::move(done)), view_(profile, size)
    {
        timeout_.setSingleShot(true);
        connect(&timeout_, &QTimer::timeout, this, [this, timeoutMs] {
            fail(QStringLiteral("it took longer than %1 seconds").arg(timeoutMs / 1000.0));
        });
        connect(view_.page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
            if (finished_)
                return;
            if (!ok) {
                fail(QStringLiteral("it did not load"));
                return;
            }
            QTimer::singleShot(kPaintDelayMs, this, [this] { loaded(); });
        });
        timeout_.start(timeoutMs);
        view_.page->load(url);
    }

private:
    void loaded()
    {
        if (finished_)
            return;
        result_.snapshot = view_.view->grab().toImage();
        if (!save_) {
            finish(true);
            return;
        }
        if (!folder_.isValid()) {
            fail(QStringLiteral("no temporary folder could be made"));
            return;
        }
        const QString file = folder_.filePath(QStringLiteral("page.mhtml"));
        connect(profile_, &QWebEngineProfile::downloadRequested, this, [this, file](QWebEngineDownloadRequest* d) {
            if (!d->isSavePageDownload() || QDir(d->downloadDirectory()).filePath(d->downloadFileName()) != file)
                return;
            connect(d, &QWebEngineDownloadRequest::isFinishedChanged, this, [this, d, file] {
                if (!d->isFinished() || finished_)
                    return;
                if (d->state() != QWebEngineDownloadRequest::DownloadCompleted) {
                    fail(QStringLiteral("it could not be saved"));
                    return;
                }
                QFile f(file);
                if (!f.open(QIODevice::ReadOnly)) {
                    fail(QStringLiteral("it could not be saved"));
                    return;
                }
                result_.mhtml = f.readAll();
                finish(true);
            });
        });
        view_.page->save(file, QWebEngineDownloadRequest::MimeHtmlSaveFormat);
    }

    void fail(const QString& why)
    {
        result_.fault = why;
        finish(false);
    }

    void finish(bool ok)
    {
        if (finished_)
            return;
        finished_ = true;
        timeout_.stop();
        result_.ok = ok;
        if (context_ && done_)
            done_(result_);
        // The page goes after the call that got it, not inside its signal.
        view_.page->triggerAction(QWebEnginePage::Stop);
        deleteLater();
    }

    QWebEngineProfile* profile_;
    QPointer<QObject> context_;
    bool save_;
    std::function<void(const kv::qt::WebPageCapture&)> done_;
    OffScreenView view_;
    QTimer timeout_;
    QTemporaryDir folder_;
    kv::qt::WebPageCapture result_;
    bool finished_ = false;
};

class Shown : public kv::qt::WebPageShown {
public:
    Shown(QWebEngineProfile* profile, const QUrl& file, QSize size, std::function<void(const QImage&)> shown)
        : view_(profile, size), shown_(std::move(shown))
    {
        redraw_.setInterval(kRedrawIntervalMs);
        connect(&redraw_, &QTimer::timeout, this, [this] { draw(); });
        connect(view_.page, &QWebEnginePage::loadFinished, this, [this](bool) {
            QTimer::singleShot(kPaintDelayMs, this, [this] {
                draw();
                redraw_.start();
            });
        });
        view_.page->load(file);
    }

private:
    void draw()
    {
        QImage picture = view_.view->grab().toImage();
        if (picture.isNull() || picture == last_)
            return;
        last_ = picture;
        if (shown_)
            shown_(picture);
    }

    OffScreenView view_;
    std::function<void(const QImage&)> shown_;
    QTimer redraw_;
    QImage last_;
};

class Engine : public kv::qt::WebPageEngine {
public:
    Engine()
    {
        // Off the record: no cookies, cache or history on disk.
        profile_ = new QWebEngineProfile();
        profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    }
    void capture(const QUrl& url, QSize size, bool save, int timeoutMs, QObject* context,
                 std::function<void(const kv::qt::WebPageCapture&)> done) override
    {
        new Capture(profile_, url, size, save, timeoutMs, context, std::move(done));
    }
    kv::qt::WebPageShown* show(const QUrl& file, QSize size, std::function<void(const QImage&)> shown) override
    {
        return new Shown(profile_, file, size, std::move(shown));
    }

private:
    QWebEngineProfile* profile_ = nullptr;
};

} // namespace

extern "C" __attribute__((visibility("default"))) kv::qt::WebPageEngine* kdWebPageEngine()
{
    static Engine* engine = [] {
        // The context the engine's drawing shares, made now as Qt would have
        // made it at start had the engine been there then.
        // Where no OpenGL context can be made (a display without it) the
        // engine draws in software, but still asks for the shared one.
        if (!QOpenGLContext::globalShareContext()) {
            auto* shared = new QOpenGLContext;
            shared->create();
            qt_gl_set_global_share_context(shared);
        }
        return new Engine;
    }();
    return engine;
}
