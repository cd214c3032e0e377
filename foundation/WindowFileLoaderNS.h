#pragma once
// The loader of the program's window files: a Qt Designer loader that makes the
// window framework's own controls for their class names (a "SlideTextEditNS"
// element becomes a slide-text-edit field) and leaves every other class to Qt.
// A window file declares such a control as a custom widget extending its Qt
// base class, so Designer still shows it.
//
// The loader is made without the system's Designer plugins: the window files
// use none of them (their only custom controls are the framework's own), and
// loading them would bring Qt Quick, QML and the network library into the
// program with its first window.
#include <QStringList>
#include <QUiLoader>

namespace windowFileLoader {
// Empties the application's plugin folders while the loader is made; the
// loader puts them back at once.
struct PluginFoldersSetAside {
    PluginFoldersSetAside();
    QStringList kept;
};
} // namespace windowFileLoader

class WindowFileLoaderNS : private windowFileLoader::PluginFoldersSetAside, public QUiLoader {
public:
    WindowFileLoaderNS();
    QWidget* createWidget(const QString& className, QWidget* parent = nullptr, const QString& name = QString()) override;
};
