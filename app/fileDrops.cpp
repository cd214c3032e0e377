#include "app/fileDrops.h"

#include <QDropEvent>
#include <QMimeData>
#include <QWidget>

#include <vector>

bool FileDropOpener::eventFilter(QObject* o, QEvent* e)
{
    auto* w = o->isWidgetType() ? static_cast<QWidget*>(o) : nullptr;
    if (!w || !w->isWindow())
        return false;
    if (e->type() == QEvent::Show) {
        if (!w->acceptDrops())
            w->setAcceptDrops(true);
        return false;
    }
    if (e->type() != QEvent::DragEnter && e->type() != QEvent::DragMove && e->type() != QEvent::Drop)
        return false;
    auto* d = static_cast<QDropEvent*>(e);
    const QMimeData* mime = d->mimeData();
    if (!mime || !mime->hasUrls())
        return false;
    std::vector<std::string> paths;
    for (const QUrl& u : mime->urls())
        if (u.isLocalFile())
            paths.push_back(u.toLocalFile().toStdString());
    if (paths.empty())
        return false;
    d->acceptProposedAction();
    if (e->type() == QEvent::Drop && open_)
        for (const std::string& p : paths)
            open_(p);
    return true;
}
