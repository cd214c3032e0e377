#pragma once
// The open of a file that no reader of the program took: the system image
// reader first, then, when a Java runtime is installed, a conversion to
// OME-TIFF by the Bio-Formats converter "bfconvert", whose output opens as a
// TIFF under the name of the file that was asked for.
#include <optional>
#include <string>

#include "element/ElOpFile.h"
#include "formats/openTiffFile.h"
#include "foundation/PacketLocation.h"
#include "platform/status.h"

// 0 when an image opened (in its own window), 266 with a stored message, or a
// reader's status. When the system image reader opened it and systemPicture
// is given, that receives what the reader made of the file ("112 x 101
// pixels, 3 channels of 8-bit samples"), else it is emptied.
kvStatus fallbackOpen(PacketLocation& location, const ElOpFile* paramFile, bool noWindow,
                      std::string* systemPicture = nullptr);

// The system image reader alone: on 0 the picture is in image, named after the
// file, without a window; 266 with the reason stored for a picture too large
// to be taken; 256 when no reader takes the file.
kvStatus openSystemPicture(const std::string& path, ImageSlot& image);

// Whether a Java runtime is installed: a "java" program on the search path,
// looked for once per process.
bool javaInstalled();
// Forgets what was found, so that the next question looks again.
void forgetJavaAvailability();
// How many times the search for Java ran in this process.
int javaChecks();

// The converter: "bfconvert" among the program's resources, else on the search
// path; none when there is neither.
std::optional<std::string> converterPath();

// The message shown when Java is missing, for a file of the extension.
std::string javaMissingMessage(const std::string& extension);

// Runs the converter (input, output) with its standard output into the log
// file, by an argument vector, and waits for it. The exit status, or -1 when
// it could not be started.
int runConverter(const std::string& converter, const std::string& input, const std::string& output,
                 const std::string& logFile);
