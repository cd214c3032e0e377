#pragma once
// Command texts for Igor Pro and the channel they go through. Igor Pro has no
// build for this system: the installed channel finds no Igor Pro and answers
// "Igor Pro is not found in this computer." (266); a channel that reaches an
// Igor Pro (or records the commands, in tests) can be installed in its place.
#include <cstdint>
#include <string>

namespace graph {
class Graph;
}

namespace igor {

// Where Igor commands go.
class CommandChannel {
public:
    virtual ~CommandChannel() = default;
    // Whether an Igor Pro can be reached.
    virtual bool available() const = 0;
    // Runs one command text; 0, or a status with its pending text.
    virtual int doScript(const std::string& command) = 0;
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

// The text as the inside of an Igor string literal: backslashes and double quotes escaped,
// line breaks written as \r and \n, so no text can end the literal or the command.
std::string quoted(const std::string& text);
// A name Igor accepts without quotes: letters, digits and underscores, others
// becoming underscores, starting with a letter ("a" put in front otherwise), at most 31 characters.
std::string legalName(const std::string& text);

// A new data folder "f" yymmdd "_" hhmmss and tenths of a second (then "_" and
// the name when one is given) under root, made current; path receives
// "root:" and the folder name. The time is given in seconds since 1970 (local time).
int newDataFolder(const std::string& name, double unixSeconds, std::string& path);

// Exports the plots of a graph under a name: quiet (unless loud), in a new data
// folder, each plot with the axis names it lies on, then the axis labels.
int exportGraphToIgor(graph::Graph& graph, const std::string& name, bool loud = false);

} // namespace igor
