#pragma once
// OlympusFV3000file: an Olympus FV3000 .oir recording as an image sequence.
// The load reads the file set and its XML at once, shapes the image and
// fills the planes in the background, one task per (time point, z plane),
// while the window shows the frames that are complete.
#include <atomic>
#include <memory>
#include <string>

#include "formats/BioImageExternalFormat.h"
#include "formats/olympus/OIRformatFile.h"

class ElOpFile;

class OlympusFV3000file : public BioImageExternalFormat {
public:
    enum : std::int32_t { formatCode = 22 };
    OlympusFV3000file();
    ~OlympusFV3000file() override;

    // 0 when the image is set up and its planes are loading; the file set's
    // status (256, 257, 260 or a file error); 266 with a message for a
    // recording without an image or one whose sizes its blocks cannot fill.
    int loadOirFile(const std::string& path, const ElOpFile* parameterFile);

    std::string formatName() const override { return "Olympus FV3000"; }
    std::string acquisitionSettingsText(bool = false, const std::string& separator = ",") const override;

    std::unique_ptr<OIRformatFile> oirFile;
    // The first plane read error of the background load, 0 while there is none.
    std::atomic<int> planeError{0};
};
