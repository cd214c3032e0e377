#pragma once
// The loader of the program's window files: a Qt Designer loader that makes the
// window framework's own controls for their class names (a "SlideTextEditNS"
// element becomes a slide-text-edit field) and leaves every other class to Qt.
// A window file declares such a control as a custom widget extending its Qt
// base class, so Designer still shows it.
#include <QUiLoader>

class WindowFileLoaderNS : public QUiLoader {
public:
    using QUiLoader::QUiLoader;
    QWidget* createWidget(const QString& className, QWidget* parent = nullptr, const QString& name = QString()) override;
};
