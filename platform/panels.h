#pragma once
// Open and save panels, behind an interface: the application installs the
// QFileDialog host; tests install a scripted host that answers with a chosen path
// or Cancel. Without a host every panel is cancelled (batch runs have no user).
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kv::host {
class View;
class Window;
}

namespace kv {

// A type a panel allows: files ending in "." + extension (compared ignoring case).
// conformsTo names the wider type it belongs to ("gzip" for "nii.gz"), or is empty.
struct ContentType {
    std::string extension;
    std::string conformsTo;
    bool operator==(const ContentType&) const = default;
};

// A file format a save panel offers: its name and the extensions it takes
// (the first is the one a name gets when it has none of them). A format that
// adds to a file (a data file of many records) keeps what an existing file
// holds, so the panel does not ask whether to replace it.
struct SaveFormat {
    std::string name;
    std::vector<std::string> extensions;
    bool appends = false;
    bool operator==(const SaveFormat&) const = default;
};

// The name a save panel hands back for the format chosen in it: a name whose
// extension belongs to one of the offered formats keeps it (the format follows
// the extension); any other name gets the chosen format's first extension.
std::string pathForSaveFormat(const std::string& path, const std::vector<SaveFormat>& formats, std::size_t chosen);
// The offered format the path's extension belongs to (compared ignoring case); none when it belongs to none.
std::optional<std::size_t> saveFormatOfPath(const std::string& path, const std::vector<SaveFormat>& formats);

struct PanelOptions {
    bool isOpenPanel = false;
    bool allowsMultipleSelection = false;    // open panels
    bool canChooseDirectories = false;       // open panels
    std::optional<std::string> directory;    // the folder shown first
    std::vector<ContentType> allowedTypes;   // empty: every type
    std::string defaultName;                 // save panels: the name field
    std::string title, message, prompt;
    host::View* accessoryView = nullptr;
    bool accessoryViewDisclosed = false;
    bool showsResizeIndicator = false;
    std::vector<SaveFormat> saveFormats;     // save panels: the formats offered, the first shown first
    host::Window* sheetWindow = nullptr;     // runs as a sheet on this window (modal to it alone)
};

class PanelHost {
public:
    virtual ~PanelHost() = default;
    // The chosen paths (one for a save panel); none for Cancel.
    virtual std::optional<std::vector<std::string>> runPanel(const PanelOptions& options) = 0;

    static PanelHost& current();
    // Installs host (kept by the caller; null restores the default, which cancels).
    static PanelHost* setCurrent(PanelHost* host);
};

// Answers panels from a script: each choose() or cancel() answers one panel, in
// order; with nothing queued the panel is cancelled. Keeps the options it saw.
class ScriptedPanelHost : public PanelHost {
public:
    void choose(std::vector<std::string> paths);
    void choose(const std::string& path) { choose(std::vector<std::string>{path}); }
    void cancel();
    std::optional<std::vector<std::string>> runPanel(const PanelOptions& options) override;
    std::vector<PanelOptions> seen() const;

private:
    mutable std::mutex lock_;
    struct Answer {
        bool chosen = false;
        std::vector<std::string> paths;
    };
    std::deque<Answer> answers_;
    std::vector<PanelOptions> seen_;
};

} // namespace kv
