#pragma once
// The reference-brain window of an image sequence (the image's 3D menu
// "Reference Brain"): one per image. It holds the atlas model, runs the
// registration, lists the atlas's regions, paints the selected ones green
// over the image with the inverse-warped reference, and answers the image's
// 3-D views their region codes. Its parameters persist in the preference
// "ReferenceBrain" and, when the window closes, with the image.
#include <memory>
#include <string>
#include <vector>

#include "formats/atlas/ReferenceBrain.h"
#include "formats/atlas/RegistrationRun.h"
#include "foundation/windowT.h"

class SeqImage;
class QTableWidget;

class ReferenceBrainController : public windowT {
public:
    // The image's window, made (from its stored parameters, a keyed archive,
    // or none) unless it has one: a window whose annotation cannot be had is
    // closed again on the next turn of the main loop.
    static ReferenceBrainController* open(SeqImage& host, const kv::Value* archived);
    static ReferenceBrainController* of(const SeqImage& host);

    ReferenceBrain model;
    SeqImage* host() const { return host_; }

    // The table's rows are selected (indices of the model's rows): the 3-D
    // views of the image recalculate their region masks and the image is drawn again.
    void selectRows(const std::vector<std::size_t>& rows);
    // Starts a registration; the window's controls stay disabled until it ends.
    kvStatus align();
    bool registrationRunning() const { return run_.running(); }
    // The last registration's outcome (0 until one ended).
    kvStatus lastRunStatus() const { return lastRunStatus_; }

    bool doCommand(long tag) override;
    int message(messageT* m) override;
    void requestClose() override;
    void close() override;

    kvStatus openAnnotationImage(const std::string& path);
    void setupAcronymTable(const std::string& path);
    void updatePref();

private:
    ReferenceBrainController(SeqImage& host, const kv::Value* archived);
    ~ReferenceBrainController() override;
    void fillTable();
    void setBusy(bool busy);
    void annotationImageAction();
    void drawOverlay(const kv::Value& info);
    void tellViews(bool closing);
    void release();

    SeqImage* host_;
    RegistrationRun run_;
    kvStatus lastRunStatus_ = 0;
    QTableWidget* table_ = nullptr;
    bool released_ = false;
    bool fillingTable_ = false;
};
