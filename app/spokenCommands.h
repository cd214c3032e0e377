#pragma once
// Spoken commands: the words a speech recognizer reports and what each does.
// The desktop offers no recognizer; one that a later build provides (or a test)
// implements Recognizer and hands each word to the delegate's handler.
#include <functional>
#include <string>

namespace kv::speech {

// A command word that sends its message code to the key window.
struct KeyWindowWord {
    const char* word;
    long code;
};
extern const KeyWindowWord keyWindowWords[21];
// The words that act on windows and devices rather than sending a code.
extern const char* const deviceWords[11];

// A recognizer of the command words; none is installed on this desktop.
class Recognizer {
public:
    virtual ~Recognizer() = default;
    virtual void startListening() = 0;
    virtual void stopListening() = 0;
    // Receives each recognised word on the main thread.
    std::function<void(const std::string&)> onCommand;
};
Recognizer* installedRecognizer();
// Installs r (kept by the caller; null: none); answers the previous one.
Recognizer* setRecognizer(Recognizer* r);

// What a word does, reached through the application's parts.
struct Actions {
    // An action sent to the first responder ("openFile:", "closeWindow:").
    std::function<void(const std::string& action)> sendAction;
    // The code (four zero arguments) to the key window; none without one.
    std::function<void(long code)> sendToKeyWindow;
    // An application-defined event with the code, for the key window's number (0 without one).
    std::function<void(long code, long windowNumber)> postEvent;
    std::function<long()> keyWindowNumber;
    // The window and device words of the acquisition windows; they do nothing
    // while no acquisition subsystem answers them (false).
    std::function<bool(const std::string& word)> deviceCommand;
};

// Runs the word's command; a word that is not a command does nothing. False
// when the word is none of the command words.
bool didRecognizeCommand(const std::string& word, const Actions& actions);

}  // namespace kv::speech
