#pragma once
// The application delegate: the one object that the toolkit talks to for the
// whole application. It keeps the preference dictionaries, the loopback server,
// the channel to the other running copies of the program and the record of
// which copy is primary; it runs the launch and quit sequences and opens the
// documents handed to the program.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/PacketLocation.h"
#include "app/kelvServerT.h"
#include "app/textImport.h"
#include "containers/refsT.h"
#include "element/ElOp.h"
#include "foundation/DistributedNotification.h"
#include "foundation/LogWindow.h"
#include "foundation/Pref.h"
#include "foundation/messageT.h"

// Holds the preference dictionary and the run-time globals of the application.
class KVAppController : public applicationDelegateT {
public:
    KVAppController();
    ~KVAppController() override;
    kv::Value pref() const { return store_.pref(); }
    void setPref(const kv::Value& d) { store_.setPref(d); }
    kv::Value volatileGlobal() const { return store_.volatileGlobal(); }
    void setVolatileGlobal(const kv::Value& d) { store_.setVolatileGlobal(d); }

private:
    PrefStore store_;
};

class kelv_cocoa : public KVAppController, public LogWindow::InstanceLink {
public:
    // What the launch asks of its surroundings; the program installs the toolkit's
    // answers, tests their own.
    struct Environment {
        // Whether Option (Alt) is held.
        std::function<bool()> optionKeyHeld;
        // The preference file chosen in an open panel ("Preference file?"), none when cancelled.
        std::function<std::optional<std::string>()> askPreferenceFile;
        // Runs the event loop until done() holds or ms passed.
        std::function<void(const std::function<bool()>& done, int ms)> pumpUntil;
        // Free bytes of the start-up disk (startupDiskFreeBytes); none when the query fails.
        std::function<std::optional<double>()> freeDiskBytes;
        // Opens one document (the open-file dispatcher); none installed: nothing opens.
        std::function<int(PacketLocation&)> openFileDispatcher;
        // The ".txt" file chosen in an open panel (files only, one), none when cancelled.
        std::function<std::optional<std::string>()> chooseTextFile;
        // Takes an image made by an importer; none installed: the delegate keeps it.
        std::function<void(std::unique_ptr<SeqImage>)> showImage;
        // Builds and opens a correlation window from a curve (fccsUnit: one
        // cross-correlation unit); none installed: nothing opens.
        std::function<void(const kv::textimport::CorrelationText&, bool fccsUnit)> openCorrelationWindow;
        // The files chosen for the segment list ("Choose files to make segments
        // list."), empty when cancelled.
        std::function<std::vector<std::string>()> chooseSegmentFiles;
        // A temporary element of a data file's kind for the segment list; none
        // installed: the program's own image sequences read from disk, no A/D records.
        std::function<std::unique_ptr<ElOp>(int kind)> makeSegmentElement;
        // Called with the name of every launch and quit step as it runs.
        std::function<void(const char*)> trace;
        // Whether the log window gets a toolkit window.
        bool withWindows = true;
    };

    kelv_cocoa();
    explicit kelv_cocoa(Environment env);
    ~kelv_cocoa() override;

    static kelv_cocoa* shared();

    bool finishInitialization = false;
    kelvServerT server;

    DistributedNotification* distributedNotification() override { return channel_.get(); }
    const kv::Value& primaryApp() const { return primaryApp_; }
    const std::vector<kv::Value>& secondaryApps() const { return secondaryApps_; }
    bool IamPrimaryApp() const { return primaryApp_.isNull(); }
    std::string primaryUniqueID() override;
    bool otherCopyAtLaunch() const { return otherCopy_; }

    // Whether the identity is one of the copies registered as secondary.
    bool isSecondaryApp(const kv::Value& uniqueID) const;
    // The sender record of an instance-channel message.
    static kv::Value senderDict(const kv::Value& userInfo);

    // 30068: messages of the instance channel; everything else as every object answers.
    int message(messageT* m) override;
    // A chosen item whose action is the delegate's own, else its menu's command.
    void menuAction(kv::host::MenuItem* item) override;

    // The launch sequence, once.
    void applicationDidFinishLaunching();
    // A document handed over by the system: opened at once after the launch,
    // queued before. Always true.
    bool applicationOpenFile(const std::string& path);
    // Whether the application may quit: no window refuses.
    bool applicationShouldTerminate();
    // The quit sequence, once.
    void applicationWillTerminate();

    // Hands paths to the running primary copy (a second start with documents).
    void forwardDocumentsToPrimary(const std::vector<std::string>& paths);

    // Importers of plain text: images from a chosen text file, a correlation
    // window from the pasteboard's text (two columns, or a table with headings).
    // They only read the pasteboard.
    // The A/D waves of Igor Pro as a new record window.
    void importADFromIgor();
    void importImageAsText();
    void importAutocorrelationAsText();
    void newCorrelationViewFromScrap();
    // The File menu's "Open" (and the spoken "open"): the open panel, each chosen
    // file to the open-file dispatcher.
    void openFile();
    // "New" > "from Clipboard": an image document named "clipboard" from the
    // pasteboard's image; nothing without one.
    void newImageFromClipboard();
    // File > New > Configured Image: a new configured image and its
    // configuration window in creation mode.
    void newConfiguredImage();
    // "List Segments info...": a note line per element of the chosen data files in the log.
    void listSegmentsInfo();
    // A word the speech recognizer recognised: opens or closes, shows an
    // acquisition window or presses its control, or sends its code to the key
    // window and posts the application-defined event of spoken commands.
    void speechRecognizerDidRecognizeCommand(const std::string& word);
    // The subtype of that event; its first datum is the code.
    static constexpr int kSpokenCommandEventSubtype = 2;
    // Misc Option > "Speech Recognition": stops the running recognizer, or
    // starts one on the default input (saying why when it cannot); stores
    // "SpeechRecognition" as whether one runs now. Answers 0.
    int toggleSpeechRecognition();
    // At launch: listens when "SpeechRecognition" says so; a Log line says why
    // when it cannot, and the preference is kept.
    void startSpeechAtLaunch();

    // The images the importers made while no one took them.
    const std::vector<std::unique_ptr<SeqImage>>& importedImages() const { return imported_; }

    // The documents handed over before the launch finished, in arrival order.
    refsT<PacketLocation>& launchQueue();

private:
    void step(const char* name);
    // Listening on the default input, the words to this delegate: false, with
    // the sentence stored as the pending error, when it cannot start.
    bool startSpeechRecognition();
    // An image an importer made, marked as never saved, to showImage (or kept).
    void takeImportedImage(std::unique_ptr<SeqImage> image);
    // Runs the importer named by a menu item's action; false for other actions.
    bool importAction(const std::string& action);
    // The instance channel "<application identifier>_app".
    void openChannel();
    void openQueued();
    void openLocation(PacketLocation& l);
    void setupLogWindow();
    void choosePreferenceFile();
    void maintainLog();
    void restoreResultWindow();
    void warnOnFreeSpace();
    void cleanTemporaryFolder();
    // Lists the windows made on first use in the Window menu and makes the
    // windows the launch left waiting (once).
    void makeWaitingWindows();

    Environment env_;
    std::unique_ptr<DistributedNotification> channel_;
    kv::Value primaryApp_;
    std::vector<kv::Value> secondaryApps_;
    bool otherCopy_ = false;
    bool launched_ = false;
    bool linkedLog_ = false;  // the log forwards through this delegate
    bool terminated_ = false;
    // The launch's windows that wait hidden, made after its first window shows.
    std::vector<std::function<void()>> waitingWindows_;
    // Gone with the delegate: a queued job then does nothing.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::unique_ptr<SeqImage>> imported_;
};

// The process's log window.
LogWindow& theLogWindow();

// Delivers the record to every window of the application on the main thread (at
// once there, else waiting): a window closed by an earlier delivery is skipped.
void broadcastWindowMessage(messageT* m);

// ---- pieces of the launch, kept apart so that they can be checked alone ----

// The log text cut to the sessions of its last three distinct start days (the
// start stamps "MM/DD/YYYY hh:mm:ss Kelv Desk start").
std::string keepLastThreeStartDays(const std::string& log);
// Free bytes of the disk that holds the home folder's parent (the start-up
// disk); none when the query fails.
std::optional<double> startupDiskFreeBytes();
// The free-space warning's figure in megabytes, none when no warning is due
// (free size of at least 1,000,000,000 bytes). A failed query warns with -1 byte.
std::optional<double> freeSpaceWarningMegabytes(std::optional<double> freeBytes);
// Removes the entries of folder whose names begin with prefix and that belong to
// this user (hidden entries are kept), and before them the temporary files beside
// their targets that such entries note (removeNotedTemporaries). Answers how
// many were removed. Nothing is removed while another run of the program holds
// its mark in folder (kv::markRunning): those may be its own.
int removeOwnTemporaryFiles(const std::string& folder, const std::string& prefix);
