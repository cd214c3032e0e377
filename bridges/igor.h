#pragma once
// Igor Pro: the channel its commands and waves go through, the waves, and the
// command texts of its graphs. Igor Pro has no build for this system: the
// installed channel finds no Igor Pro and answers "Igor Pro is not found in this
// computer." (266); a channel that reaches an Igor Pro (or records the traffic,
// in tests) can be installed in its place.
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace igor {

// Igor's number types.
enum NumberType : std::int32_t { kFloat64 = 4, kFloat32 = 2, kInt32 = 32, kInt16 = 16, kInt8 = 8, kNone = 0 };

// A named wave with its header and its elements (raw, in the machine's order).
struct Wave {
    std::string name;
    std::int32_t numberType = kNone;
    bool isUnsigned = false;
    std::int64_t points = 0;
    std::string dataUnit, xUnit;  // at most 3 characters each
    double xStep = 1, xOffset = 0;
    bool fullScale = false;
    double fullScaleMin = 0, fullScaleMax = 0;
    std::vector<std::uint8_t> data;
    // The sizes of the dimensions a wave file gave (rows first); empty for a
    // wave made here, which is one-dimensional.
    std::vector<std::int64_t> dims;

    // The elements read as doubles (the number type decides how); 32-bit
    // integers are converted value by value.
    std::vector<double> values() const;
};

// The number type of an element type; 64-bit integers have none.
template <class T>
constexpr std::int32_t numberTypeOf()
{
    if constexpr (std::is_same_v<T, double>)
        return kFloat64;
    else if constexpr (std::is_same_v<T, float>)
        return kFloat32;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 4)
        return kInt32;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 2)
        return kInt16;
    else if constexpr (std::is_integral_v<T> && sizeof(T) == 1)
        return kInt8;
    else
        return kNone;
}

// Sets the header: the name made a legal Igor name, the units cut to 3
// characters; 266 with "Data points must be less than 20000000 for Igor" for
// 20,000,000 points or more.
int setWave(Wave& w, const std::string& name, std::int32_t numberType, std::int64_t points,
            const std::string& dataUnit, const std::string& xUnit, double xStep, double xOffset, double fullScaleMin,
            double fullScaleMax, bool fullScale);

// A wave of the element type holding count elements (copied).
template <class T>
int makeWave(Wave& w, const std::string& name, const T* elements, std::int64_t count, const std::string& dataUnit,
             const std::string& xUnit, bool fullScale, double xStep, double xOffset, double fullScaleMin,
             double fullScaleMax)
{
    const int st = setWave(w, name, numberTypeOf<T>(), count, dataUnit, xUnit, xStep, xOffset, fullScaleMin,
                           fullScaleMax, fullScale);
    if (st != 0)
        return st;
    w.isUnsigned = std::is_unsigned_v<T>;
    w.data.resize(std::size_t(count) * sizeof(T));
    if (count > 0 && elements)
        std::memcpy(w.data.data(), elements, w.data.size());
    return 0;
}

// Where Igor commands and waves go.
class CommandChannel {
public:
    virtual ~CommandChannel() = default;
    // Whether an Igor Pro can be reached.
    virtual bool available() const = 0;
    // Runs one command text; 0, or a status with its pending text.
    virtual int doScript(const std::string& command) = 0;
    // Runs a command that answers with text (an fprintf to the history); the
    // reply is left empty when Igor answers "No Error". This one answers nothing.
    virtual int doScriptWithReply(const std::string& command, std::string& reply);
    // Loads a wave into the current data folder (replacing one of its name when
    // overwrite is set): the wave is written as a binary wave file of its own in
    // the user's temporary folder, Igor is told to load it ("LoadWave/H/A/W/Q",
    // with /O to overwrite, and the file's path in colon form), and the file goes.
    virtual int loadWave(const Wave& wave, bool overwrite);
    // Fetches the wave of that name: Igor saves it into a file of its own
    // ("Save/C/O"), which is read back and removed.
    virtual int fetchWave(const std::string& name, Wave& out);
    // Loads the packed experiment at path ("LoadData", with /O to overwrite).
    virtual int loadPackedFile(const std::string& path, bool overwrite);
    // Brings Igor Pro to the front.
    virtual void activate() {}
};

// The channel in use (the one that finds no Igor Pro unless another was set);
// null puts the default back.
CommandChannel& channel();
void setChannel(CommandChannel* c);

// 266 with "Igor Pro is not found in this computer." as the pending text.
int notFound();
// Sends a command; without an Igor Pro, notFound().
int send(const std::string& command);
// Sends a command that answers with text; reply is left untouched on failure.
int sendWithReply(const std::string& command, std::string& reply);

// The path of a file as Igor names it: its components joined by ':', without
// a leading separator.
std::string colonPath(const std::string& path);

// Makes the text a legal Igor name in place (see legalName); 256 when anything
// was replaced (an underscore counts, as Igor's own rule has it), else 0.
int legalIgorName(std::string& name);

// A new data folder "f" yymmdd "_" hhmmss and tenths of a second (then "_" and
// the name when one is given) under root, made current; path receives
// "root:" and the folder name. The time is given in seconds since 1970 (local time).
int newDataFolder(const std::string& name, double unixSeconds, std::string& path);
// The same at the present time.
int newDataFolder(const std::string& name, std::string& path);

// Commands collected into one command line of at most 399 characters (Igor
// refuses longer lines): a command is appended after a ';', and the line is
// sent first when its length and the command's are more than 398 together.
class CommandBuffer {
public:
    // 266 with "Error! Command length too long." for a command of 400 or more
    // characters; without an Igor Pro, notFound(); else 0 or the status of the send.
    int append(const std::string& command, bool separator = true);
    // Sends what is collected (nothing when empty) and empties the line.
    int flush();
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// A channel that reaches no Igor Pro but keeps what would have gone to it, in
// order: commands as they are, waves as "LoadWave <name>".
class RecordingChannel : public CommandChannel {
public:
    bool available() const override { return true; }
    int doScript(const std::string& command) override;
    int doScriptWithReply(const std::string& command, std::string& reply) override;
    int loadWave(const Wave& wave, bool overwrite) override;
    int loadPackedFile(const std::string& path, bool overwrite) override;
    std::vector<std::string> traffic;
    std::vector<Wave> waves;
    // Replies handed out in order to the commands that ask for one ("" when none is left).
    std::vector<std::string> replies;
    // A status answered by every send from the next one on (0: sends succeed).
    int failWith = 0;
};

// Sends the wave; unsigned 8- and 16-bit waves are then redimensioned
// ("Redimension /B/U name", "Redimension /W/U name") so Igor reads them unsigned.
int sendToIgor(const Wave& w, bool overwrite);
// Fetches the named wave back from Igor Pro.
int receiveFromIgor(const std::string& name, Wave& out);

// Sends the texts as one text wave of that name, a point per text in order (a
// text holding a line feed becomes two points). The name and then each text go
// one a line into a file of their own in the user's temporary folder, created
// exclusively; Igor loads it as delimited text ("LoadWave/A/J/K=2/P=Igor/W/Q",
// "/O" right after "/Q" to overwrite, then the file's path in colon form), and
// the file is removed whatever happened. 0, the file's failure, or the status
// of the command.
int sendTextWaveToIgor(const std::string& name, const std::vector<std::string>& texts, bool overwrite);

// A command buffer that keeps its first failure: once a step failed, later
// commands are dropped and the failure is the status of the batch.
class CommandBatch {
public:
    // Adds a command after ";" (none before the first of a line).
    void append(const std::string& command);
    // Adds text to the line as it is, without a separator.
    void appendText(const std::string& text);
    // Sends the line when it is not empty and empties it; the status of the batch.
    int flush();
    int status() const { return status_; }
    const std::string& line() const { return buffer_.text(); }

private:
    CommandBuffer buffer_;
    int status_ = 0;
};

// The text as the inside of an Igor string literal: backslashes and double quotes escaped,
// line breaks written as \r and \n, so no text can end the literal or the command.
std::string quoted(const std::string& text);
// A name Igor accepts without quotes: letters, digits and underscores, others
// becoming underscores, starting with a letter ("a" put in front otherwise), at most 31 characters.
std::string legalName(const std::string& text);

// A colour of a graph trace: 0..1 components.
struct TraceColor {
    double red = 0, green = 0, blue = 0, alpha = 1;
};

// "; ModifyGraph" with rgb (targeted at the wave when one is given), lsize (a
// width of 0 or more) and the style text; empty when there is nothing to add.
std::string modifyGraphSuffix(const std::string* target, const std::string& style,
                              const std::optional<TraceColor>& color, double lineWidth);
// The graph window a Display command makes or an AppendToGraph command
// targets: its rectangle (left, top, width, height in points; a negative
// width or height counts from the other edge), its window name and its title.
struct GraphWindow {
    std::optional<std::array<double, 4>> rect;
    std::string name;
    std::string title;
};
// The Display command of a new graph of the value wave (against the x wave
// when one is given), in a window of the given rectangle, name and title.
std::string displayCommand(const std::string& wave, const std::string* xWave, const std::optional<TraceColor>& color,
                           double lineWidth, const std::string& style, const std::string& yAxis, bool yOuter,
                           const std::string& xAxis, bool xOuter, const GraphWindow& window = {});
// The AppendToGraph command that adds the value wave to the top graph, or to
// the graph window of the given name.
std::string appendToGraphCommand(const std::string& wave, const std::string* xWave, bool yOuter,
                                 const std::string& yAxis, const std::optional<TraceColor>& color, double lineWidth,
                                 const std::string& style, bool xOuter, const std::string& xAxis,
                                 const std::string& targetWindow = {});

} // namespace igor
