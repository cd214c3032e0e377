#pragma once
// What scripts see of the program: the lists of open documents, images and A/D
// record windows, the plots of an image, the properties of windows, images and
// A/D windows, and the commands close, print, export and show-neuron-tracing.
// Every list is gathered by asking the open windows, so nothing here keeps
// state of its own. The session bus reaches it through ScriptingNS.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/value.h"

class windowControllerT;
class ElOp;

namespace kv::scripting {

// A script error: its number and text (number 0: none).
struct ScriptError {
    int number = 0;
    std::string text;
};
constexpr int kNoSuchObject = -1728;

// The lists, in window order; empty once the application terminates. Gathered
// on the main thread (waiting for it from another thread).
std::vector<windowControllerT*> orderedDocuments();
std::vector<windowControllerT*> orderedImages();
std::vector<windowControllerT*> orderedAds();
// The plot windows attached to an image window.
std::vector<windowControllerT*> orderedPlots(windowControllerT* image);
// The list of a key: "documents", "images", "ads"; empty for any other key.
std::vector<windowControllerT*> orderedList(const std::string& key);

// The element of a list at a 0-based index, or by name when index < 0. A
// missing element is no object; outside an "exists" command it is also the
// error -1728 "No such image." (the image lists) or "No such object.".
windowControllerT* element(const std::string& key, std::int64_t index, const std::string& name, bool existsCommand,
                           ScriptError& error);

// "name" of any window: an image's file name, a plot's own name, an A/D
// record's file name, else the window's title.
std::string nameOf(windowControllerT* c);

// Properties: "name"; images "magnification", "frame" and "zFrame" (counted
// from 1); A/D windows "dataID". Reading an unknown property, or writing one
// that cannot be written, is the error -1728 / -10006 of scripting; a value
// that is no finite number within an int's range is the error -1700.
kv::Value getProperty(windowControllerT* c, const std::string& property, ScriptError& error);
void setProperty(windowControllerT* c, const std::string& property, const kv::Value& value, ScriptError& error);

// The commands. export takes "FileType", "File" (a path), "tiffFormat",
// "separatedSegment", "combinedSegments" and "speed"; an unknown (or missing)
// type writes nothing and answers 266 with the message naming it. Answers the window's status (0 when nothing was to be done); the
// paths of the files written go to written, so that the script learns where
// its export went (a "tiff" export of "rec.tif" is "rec.tiff").
int exportWindow(windowControllerT* c, const kv::Value& arguments, std::vector<std::string>* written = nullptr);
// Asks the window to close as its close box does; a window that a waiting
// dialog holds stays open and the script is told (266).
int closeWindow(windowControllerT* c);
void showNeuronTracing(windowControllerT* c);

// Where an export without a file goes (no extension): the image file without
// its extension for an image, the folder "kelv output" on the Desktop otherwise.
std::string defaultOutputPathWithoutExt(windowControllerT* c);

// A data id whose trailing number is replaced, digit for digit from the end, by
// num ("ab012" with 7 gives "ab017", with 25 "ab025").
std::string dataIdWithNumber(const std::string& id, long num);
// Moves the record to the element whose id is its current id with the number
// replaced (the last four characters by the number's code, as the program
// writes ids, where the id has that form; else as dataIdWithNumber); 0 when
// found (the element is now current), else the record's status.
int setDataIdNumber(ElOp& record, long num);
// The numbers of the first and last records of the record's data file (the
// lower first); none when the file cannot be read.
std::optional<std::pair<long, long>> dataNumbersOfFile(const ElOp& record);

}  // namespace kv::scripting
