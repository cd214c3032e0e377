// The record browser of a plain record window on Qt: an outline of the data
// file's records in a small tool window of the record window, placed beside
// it, with the columns "data ID", "time", "comment" and "info".
#include <QPointer>
#include <algorithm>
#include <QWidget>

#include "ad/AdDialogDrawerBrowser.h"
#include "foundation/MyOutlineViewNS.h"
#include "foundation/wincNS.h"

namespace {

void attachDrawer(AdDialog& w)
{
    auto* c = dynamic_cast<wincNS*>(w.controller());
    QWidget* top = c && c->widget() ? c->widget()->window() : nullptr;
    if (!top || top->findChild<MyOutlineViewNS*>(QStringLiteral("drawerBrowser")))
        return;
    auto* view = new MyOutlineViewNS(top);
    view->setObjectName(QStringLiteral("drawerBrowser"));
    view->setWindowFlags(Qt::Tool);
    view->setWindowTitle(QString::fromStdString(w.datafile.name()));
    AdDialog::DrawerBrowser& d = w.drawerBrowser();
    view->attachBrowser(&d.browser, {{std::to_string(kColumnDataId), "data ID"},
                                     {std::to_string(kColumnTime), "time"},
                                     {std::to_string(kColumnComment), "comment"},
                                     {std::to_string(kColumnNote), "info"}});
    const int widths[] = {80, 50, 60, 100};
    for (int i = 0; i < 4; ++i)
        view->setColumnWidth(i, widths[i]);
    const QRect f = top->frameGeometry();
    view->setGeometry(f.right() + 4, f.top(), 300, std::max(200, f.height()));
    d.closeView = [guard = QPointer<MyOutlineViewNS>(view)] { delete guard.data(); };
    d.reload();
    view->show();
}

}  // namespace

extern "C" {
bool kdAdDialogDrawerBrowserNSInstalled = (AdDialog::attachDrawerBrowser() = attachDrawer, true);
}
