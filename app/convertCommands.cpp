#include "app/convertCommands.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <memory>

#include "app/ProgressPanel.h"
#include "formats/czi/CZICompress.h"
#include "formats/czi/CziToNifti.h"
#include "formats/nifti/NrrdToNifti.h"
#include "foundation/PreferenceControlsNS.h"
#include "foundation/Pref.h"
#include "foundation/alert.h"
#include "foundation/fileT.h"
#include "foundation/wincNS.h"
#include "platform/dispatch.h"
#include "platform/format.h"
#include "platform/panels.h"
#include "platform/qt/qtHost.h"

namespace kv::convert {

namespace {

std::uint8_t abortByte = 0;
std::uint8_t nrrdAbortByte = 0;
std::atomic<int> runsUnderWay{0};

std::string fileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An open panel for several files of one extension.
kv::PanelOptions openPanelFor(const char* extension, const char* prompt, const char* message)
{
    kv::PanelOptions panel;
    panel.isOpenPanel = true;
    panel.allowsMultipleSelection = true;
    panel.allowedTypes = {{extension, ""}};
    panel.prompt = prompt;
    panel.message = message;
    return panel;
}

bool flag(const char* key)
{
    return Pref(kv::Value(std::string(key))).boolForKey(false);
}

// The accessory view "ViewConvertCZI", its controls bound to the preferences;
// none without a window system.
struct Accessory {
    QWidget* widget = nullptr;
    ~Accessory() { delete widget; }
};

// The progress window of a conversion, titled "Converting", with its abort
// button beside the bar; an empty panel without a window system.
std::shared_ptr<ProgressPanel> showProgressWindow(const std::string& text, void (*onAbort)())
{
    auto progress = std::make_shared<ProgressPanel>();
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return progress;
    const QString message = QString::fromStdString(text);
    progress->make(nullptr, &message, true);
    progress->host->setWindowTitle(QStringLiteral("Converting"));
    auto* abort = new QPushButton(QStringLiteral("abort"), progress->host);
    const QRect bar = progress->bar->geometry();
    abort->setGeometry(bar.right() + 1 + 30, bar.center().y() - 10, 70, 20);
    QObject::connect(abort, &QPushButton::clicked, abort, [onAbort] { onAbort(); });
    const QRect frame = progress->host->geometry();
    progress->host->resize(std::max(frame.width(), abort->geometry().right() + 1 + 20), frame.height());
    progress->host->show();
    progress->host->raise();
    progress->shown = 1;
    return progress;
}

} // namespace

const std::vector<CziPreference>& cziPreferences()
{
    static const std::vector<CziPreference> table = {
        {"ConvertCZI_kind", false, 0},
        {"ConvertCZI_invertX", true, 0},
        {"ConvertCZI_invertY", true, 0},
        {"ConvertCZI_invertZ", true, 0},
        {"ConvertCZI_rotate90aroundZ", true, 0},
        {"ConvertCZI_rotate90aroundX", true, 0},
        {"ConvertCZI_rotate90aroundY", true, 0},
        {"ConvertCZI_downSizeBin", true, 1},
        {"ConvertCZItoNII_bin", false, 1},
        {"ConvertCZItoNII_pixelSizeUm", false, 1},
        {"ConvertCZItoNII_chan1", true, 1},
        {"ConvertCZItoNII_chan2", true, 1},
        {"ConvertCZItoNII_chan3", true, 1},
        {"ConvertCZItoNII_chan4", true, 1},
        {"ConvertCZItoNII_merge", true, 0},
    };
    return table;
}

void storeMissingCziPreferences()
{
    for (const CziPreference& p : cziPreferences()) {
        const Pref pref(kv::Value(std::string(p.key)));
        if (pref.value().isNull())
            pref.setValue(p.isFlag ? kv::Value(p.number != 0) : kv::Value(p.number));
    }
}

std::string progressMessage(const std::vector<std::string>& paths, const std::string& extension)
{
    const bool several = paths.size() > 1;
    return kv::format("Converting \"%@\"%@ to .%@ file%@.", paths.empty() ? std::string() : fileName(paths.front()),
                      several ? " and other" : "", extension, several ? "s" : "");
}

std::uint8_t* abortFlag()
{
    return &abortByte;
}

bool runUnderWay()
{
    return runsUnderWay.load() > 0;
}

void abortCziConversion()
{
    std::atomic_ref<std::uint8_t>(abortByte).store(1);
}

void convertCZI()
{
    storeMissingCziPreferences();

    kv::PanelOptions panel = openPanelFor("czi", "Convert", "Select .czi files to convert");
    Accessory accessory;
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        accessory.widget = wincNS::loadWindowFile("ViewConvertCZI");
    if (accessory.widget) {
        bindPreferenceControls(accessory.widget);
        setPanelAccessoryView(panel, kv::qt::QtView::of(accessory.widget), true);
    }
    // The controls store each change as it is made, so the values below are
    // those the panel showed when it was confirmed.
    const std::optional<std::vector<std::string>> chosen = kv::PanelHost::current().runPanel(panel);
    const std::vector<std::string> paths = chosen ? *chosen : std::vector<std::string>{};

    const int kind = Pref(kv::Value(std::string("ConvertCZI_kind"))).intValue(0);
    if (kind == 0) {
        for (const std::string& p : paths)
            CZICompress::initWithSourcePath(p);
        return;
    }
    if (paths.empty())
        return;

    std::atomic_ref<std::uint8_t>(abortByte).store(0);
    CziNiftiOptions options;
    options.extension = kind == 1 ? "nii" : "nii.gz";
    options.bin = std::max(1, Pref(kv::Value(std::string("ConvertCZItoNII_bin")), kv::Value(0)).intValue(0));
    options.inversionFlags = std::uint32_t(flag("ConvertCZI_invertX")) | std::uint32_t(flag("ConvertCZI_invertY")) << 8 |
                             std::uint32_t(flag("ConvertCZI_invertZ")) << 16;
    options.rotationFlags = std::uint32_t(flag("ConvertCZI_rotate90aroundX")) |
                            std::uint32_t(flag("ConvertCZI_rotate90aroundY")) << 8 |
                            std::uint32_t(flag("ConvertCZI_rotate90aroundZ")) << 16;

    std::shared_ptr<ProgressPanel> progress =
        showProgressWindow(progressMessage(paths, options.extension), [] { abortCziConversion(); });

    ++runsUnderWay;
    kv::dispatch::globalAsync([paths, options, progress]() mutable {
        const std::vector<CziNiftiResult> results =
            convertCziFilesToNifti(paths, options, &abortByte, [progress](double part) {
                kv::dispatch::async([progress, part] {
                    if (progress->bar)
                        progress->bar->setValue(progress->bar->value() + int(part * 1000 + 0.5));
                });
            });
        const std::string summary = cziNiftiSummary(results);
        // The panel is handed to the main thread whole, so its window is
        // deleted there, whichever of the two threads lets go of it last.
        kv::dispatch::async([progress = std::move(progress), summary] {
            if (progress->host)
                progress->host->close();
            progress->shown = 0;
            --runsUnderWay;
            // What did not convert is said once, when the whole run has ended.
            if (!summary.empty())
                showAlert(1, summary);
        });
    });
}

void convertNrrdToNii()
{
    const kv::PanelOptions panel =
        openPanelFor("nrrd", "Convert .nrrd to .nii.gz", "Select .nrrd files to convert");
    const std::optional<std::vector<std::string>> chosen = kv::PanelHost::current().runPanel(panel);
    if (!chosen || chosen->empty())
        return;
    const std::vector<std::string> paths = *chosen;
    std::atomic_ref<std::uint8_t>(nrrdAbortByte).store(0);
    // The converter runs outside the program and may take long (or never end
    // on a file that makes it wait): it is waited for off the main thread,
    // with a time limit and the abort button of the progress window.
    std::shared_ptr<ProgressPanel> progress = showProgressWindow(
        progressMessage(paths, "nii.gz"), [] { std::atomic_ref<std::uint8_t>(nrrdAbortByte).store(1); });
    ++runsUnderWay;
    kv::dispatch::globalAsync([paths, progress]() mutable {
        // One after another; a file that fails leaves its text pending and the
        // others still convert. The failures are said once at the end.
        std::string failed, pending;
        for (std::size_t i = 0; i < paths.size(); ++i) {
            const int st = convertNrrdToNifti(paths[i], kNrrdConversionSeconds, &nrrdAbortByte);
            if (st == kStatusCancelled)
                break;
            if (st != 0) {
                pending = lastErrorMessage();
                failed += "\n\"" + fileName(paths[i]) + "\": " + pending;
            }
            kv::dispatch::async([progress, done = int(i + 1), count = int(paths.size())] {
                if (progress->bar)
                    progress->bar->setValue(done * 1000 / count);
            });
        }
        kv::dispatch::async([progress = std::move(progress), failed, pending] {
            if (progress->host)
                progress->host->close();
            progress->shown = 0;
            --runsUnderWay;
            if (!failed.empty()) {
                showAlert(1, "These files were not converted:" + failed);
                storePendingText(pending);
            }
        });
    });
}

} // namespace kv::convert
