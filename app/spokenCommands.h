#pragma once
// Spoken commands: the words the program listens for and what each does, and
// the one recognizer that listens while speech recognition is on.
#include <functional>
#include <memory>
#include <string>

#include "platform/speech/commandRecognizer.h"

namespace kv::speech {

// A command word that sends its message code to the key window.
struct KeyWindowWord {
    const char* word;
    long code;
};
extern const KeyWindowWord keyWindowWords[21];
// The words that act on windows and devices rather than sending a code.
extern const char* const deviceWords[11];

// The running recognizer: none, or the listener of the default input.
Listener* runningRecognizer();
// Starts listening to the default input with the command vocabulary
// (commandVocabulary, beside the recognizer): words reach
// onWord on the main thread, each once; onEnded when the input goes away
// (recognition has then stopped). False, with the sentence stored as the
// pending error, when there is no input or no model.
bool startRecognition(std::function<void(const std::string& word)> onWord,
                      std::function<void(const std::string& why)> onEnded);
void stopRecognition();

// What a word does, reached through the application's parts.
struct Actions {
    // An action sent to the first responder ("openFile:", "closeWindow:").
    std::function<void(const std::string& action)> sendAction;
    // The code (four zero arguments) to the key window; none without one.
    std::function<void(long code)> sendToKeyWindow;
    // An application-defined event with the code, for the key window's number (0 without one).
    std::function<void(long code, long windowNumber)> postEvent;
    std::function<long()> keyWindowNumber;
    // The window and device words of the acquisition windows ("vavedez",
    // "take", "free run", "stimulator", "ccd", "full", "seq", "browser",
    // "focus"); each does nothing while its window or device is missing.
    std::function<void(const std::string& word)> deviceCommand;
};

// Runs the word's command; a word that is not a command does nothing. False
// when the word is none of the command words.
bool didRecognizeCommand(const std::string& word, const Actions& actions);

}  // namespace kv::speech
