#pragma once
// The window controller on Qt: owns the Qt window of one core window, loads it
// from a Qt Designer file (resources/ui/<name>.ui, each control's tag its
// dynamic property "tag"), and turns the window's events into the core window's
// virtual operations and numbered messages: the close box asks requestClose,
// moves and resizes send 30000 and 30001, the end of a live resize 30002, clicks on tagged controls reach
// doCommand with the control recorded as the last action sender.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

#include "foundation/windowT.h"

class QPushButton;
namespace kv::qt {
class LiveResizeWatch;
}

class wincNS : public QObject, public windowControllerT {
public:
    wincNS() = default;
    ~wincNS() override;

    // Where the window files are looked for (the program's resources/ui by default).
    static void setUiDirectory(const std::string& dir);
    static std::string uiDirectory();
    // The widget of the window file <nibName>.ui in the window-file folder; none
    // when the name is not a plain file name or the file cannot be read.
    static QWidget* loadWindowFile(const std::string& nibName);
    // Makes wincNS the controller that core windows made from a file get.
    static void installAsDefaultController();
    // The first widget under root whose "tag" property is tag; none without one.
    static QWidget* childWithTag(QWidget* root, long tag);

    bool initWithWindowNibName(const std::string& nibName, windowT* w) override;
    std::string windowFileFolder() const override { return uiDirectory(); }
    // Binds an existing Qt window (made by the caller; the controller owns it then).
    bool initWithWindow(QWidget* window, windowT* w);

    kv::host::Window* window() override;
    bool isWinc() const override { return true; }
    void release() override;
    QWidget* widget() const { return widget_; }

    // A push button in parent with the title, frame (in parent's coordinates, y
    // up), tag and key equivalent; its clicks reach this controller's action.
    QPushButton* makeButton(QWidget* parent, const std::string& title, const kv::host::Rect& frame, long tag,
                            const std::string& key = {}, bool toggles = false);

    // A control of the window was used.
    void action(QWidget* sender);
    // The text fields of these tags act once their edit ends (Return or the
    // focus leaving), not on every key; with no tags, every text field.
    void actWhenEditEnds(const std::vector<long>& tags = {});
    // Appends the window's text (message 30047) to the log and shows the log.
    void log();
    // The close box: yes while terminating; a bound window is asked to close
    // itself (requestClose) and the answer is no.
    bool windowShouldClose();

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void bind(QWidget* window, windowT* w);
    void connectControls();
    void sendMessage(std::int64_t code);
    QPointer<QWidget> widget_;
    // Tells the window (30002) when a live resize ends.
    QPointer<kv::qt::LiveResizeWatch> liveResize_;
};
