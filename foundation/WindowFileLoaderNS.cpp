/*
 * Makes the framework's own controls for three class names and passes all others to QUiLoader.
 */
#include "foundation/WindowFileLoaderNS.h"

#include <QCoreApplication>

#include "foundation/SlideTextEditNS.h"
#include "foundation/smallControlsNS.h"

// This struct is listed before QUiLoader among the loader's bases, so it is constructed first and
// the folders are already empty when QUiLoader's constructor runs; swapping the bases would defeat
// it.
windowFileLoader::PluginFoldersSetAside::PluginFoldersSetAside() : kept(QCoreApplication::libraryPaths())
{
    QCoreApplication::setLibraryPaths({});
}

WindowFileLoaderNS::WindowFileLoaderNS()
{
    QCoreApplication::setLibraryPaths(kept);
}

QWidget* WindowFileLoaderNS::createWidget(const QString& className, QWidget* parent, const QString& name)
{
    QWidget* w = nullptr;
    if (className == QLatin1String("SlideTextEditNS"))
        w = new SlideTextEditNS(parent);
    else if (className == QLatin1String("SlideTextEditNSModal"))
        w = new SlideTextEditNSModal(parent);
    else if (className == QLatin1String("ColorWellNS"))
        w = new ColorWellNS(parent);
    else
        return QUiLoader::createWidget(className, parent, name);
    w->setObjectName(name);
    return w;
}
