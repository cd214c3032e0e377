#pragma once
// The dialog host of platform/dialogHost.h on Qt Widgets.
#include <QCursor>
#include <QEvent>
#include <QObject>

#include "platform/dialogHost.h"

class QWidget;

namespace kv::qt {

class QtDialogHost : public QObject, public host::DialogHost {
public:
    long integerValue(host::View* v) override;
    void setIntegerValue(host::View* v, long value) override;
    void setIntegerRange(host::View* v, long minimum, long maximum) override;
    double doubleValue(host::View* v) override;
    void setDoubleValue(host::View* v, double value) override;
    std::string stringValue(host::View* v) override;
    void setStringValue(host::View* v, std::string_view text) override;
    int state(host::View* v) override;
    void setState(host::View* v, int state) override;
    std::string keyEquivalent(host::View* v) override;
    bool hasAction(host::View* v) override;
    void performClick(host::View* v) override;
    std::vector<host::View*> subviews(host::View* v) override;
    int itemCount(host::View* v) override;
    std::string itemTitle(host::View* v, int index) override;
    int selectedItem(host::View* v) override;
    void selectItem(host::View* v, int index) override;
    void addItem(host::View* v, std::string_view title) override;
    void removeItem(host::View* v, int index) override;
    host::View* viewWithIdentifier(host::View* v, std::string_view id) override;
    bool selectTabPage(host::View* v) override;
    bool isSelectedTabPage(host::View* v) override;
    bool isTextField(host::View* v) override;
    bool isEditable(host::View* v) override;
    void setLabelEnabledColor(host::View* v, bool enabled) override;
    void setTextColor(host::View* v, double red, double green, double blue, double alpha) override;
    bool setImageNamed(host::View* v, std::string_view name, std::string_view alternate) override;
    host::View* addPushButton(host::View* parent, const std::string& title, const host::Rect& frame,
                              unsigned autoresizing, std::function<void()> onClick) override;
    unsigned autoresizingMask(host::View* v) override;
    host::View* addCheckbox(host::View* parent, const std::string& title, long tag, double x, double y,
                            std::function<void()> onToggle) override;
    void setControlSize(host::View* v, int controlSize) override;
    host::ImageRef makeOwnImage(host::View* v) override;
    host::Point viewScale(host::View* v) override;
    void setViewScale(host::View* v, host::Point scale, bool redisplay) override;
    void setDrawing(host::View* v, std::function<void(Canvas&, double width, double height)> draw) override;
    // The system font size of a control size (regular 13, small 11, mini 9, large 13).
    static double systemFontSizeForControlSize(int controlSize);

    unsigned styleMask(host::Window* w) override;
    void setStyleMask(host::Window* w, unsigned mask) override;
    void makeKeyAndOrderFront(host::Window* w) override;
    host::Window* parentWindow(host::Window* w) override;
    bool isColorPanel(host::Window* w) override;
    void beginSheet(host::Window* w, host::Window* parent) override;
    void endSheet(host::Window* w) override;
    bool isSheet(host::Window* w) override;
    bool makeFirstResponderSelf(host::Window* w) override;

    void runModalEvents(const std::function<bool(const host::ModalEvent&)>& decide,
                        const std::function<void(const host::ModalEvent&)>& after,
                        const std::function<bool()>& done) override;
    void postApplicationDefinedEvent(host::Window* w, int subtype, long data1, long data2) override;
    bool questionWaits() override;
    void afterQuestionsEnd(std::function<void()> then) override;

    void setCursor(host::View* v, long cursorId) override;
    long currentCursor() const override { return currentCursor_; }

    // The Qt cursor of a program cursor id: the image resources/cursors/<name>.png
    // with its hot spot when present, else the closest Qt shape.
    static QCursor cursorFor(long cursorId);
    // The event type of application-defined events.
    static QEvent::Type applicationDefinedType();
    // The subtype and data of an application-defined event; false for another event.
    static bool applicationDefinedData(const QEvent* e, long& subtype, long& data1, long& data2);

protected:
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    long currentCursor_ = 0;
    // Whether a cursor set with no view shows over the whole program, and the cursor id
    // current before it began.
    bool overriding_ = false;
    long beforeOverride_ = 0;
};

// The widget behind a view or a window of the Qt host (none for others).
QWidget* widgetOf(host::View* v);
QWidget* widgetOf(host::Window* w);

// Creates the dialog host once and installs it; later calls install the same
// one again (when another, or none, took its place meanwhile).
QtDialogHost* installDialogHost();

} // namespace kv::qt
