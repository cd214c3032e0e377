#include "ad/AdMetaWindowController.h"

#include <algorithm>

#include <QEvent>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include "ad/AdMeta.h"
#include "ad/AdMetaBrowserNS.h"
#include "foundation/alert.h"
#include "platform/status.h"

namespace {

constexpr int kPacketListWidth = 300;
// The least width the packet list gives up to the sweep side when the window
// opens narrower than both.
constexpr int kLeastPacketListWidth = 120;

// Keeps a child filling its parent below the parent's menu bar (the record
// window has no layout of its own: its controls stand where the window file
// puts them).
class FillParent : public QObject {
public:
    FillParent(QWidget* child, QWidget* parent) : QObject(child), child_(child)
    {
        parent->installEventFilter(this);
        child->setGeometry(belowMenuBar(parent));
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Resize)
            if (auto* p = qobject_cast<QWidget*>(o); p && child_)
                child_->setGeometry(belowMenuBar(p));
        return false;
    }
    static QRect belowMenuBar(QWidget* parent)
    {
        QRect r = parent->rect();
        if (auto* bar = parent->findChild<QMenuBar*>(QStringLiteral("kd.menuBar"), Qt::FindDirectChildrenOnly);
            bar && !bar->isHidden())
            r.setTop(bar->height());
        return r;
    }

private:
    QPointer<QWidget> child_;
};

// When the window first shows narrower than its sweep side and packet list
// (placed beside a tool panel on a small screen), the list gives up width
// first, so that the sweep side's controls stay in view; later resizes go to
// the sweep side as always.
class FitOnFirstShow : public QObject {
public:
    FitOnFirstShow(QWidget* top, QSplitter* split, QWidget* sweepSide, int sweepWidth)
        : QObject(top), split_(split), sweepSide_(sweepSide), sweepWidth_(sweepWidth)
    {
        top->installEventFilter(this);
    }
    bool eventFilter(QObject* o, QEvent* e) override
    {
        if (e->type() == QEvent::Show && !done_) {
            done_ = true;
            o->removeEventFilter(this);
            // After the window has been given its place and size.
            QTimer::singleShot(0, this, [this] { fit(); });
        }
        return false;
    }

private:
    void fit()
    {
        if (!split_ || !sweepSide_ || sweepSide_->width() >= sweepWidth_)
            return;
        const int room = split_->width() - split_->handleWidth();
        const int list = std::max(room - sweepWidth_, std::min(kLeastPacketListWidth, room / 2));
        split_->setSizes({room - list, list});
    }
    QPointer<QSplitter> split_;
    QPointer<QWidget> sweepSide_;
    int sweepWidth_;
    bool done_ = false;
};

}  // namespace

bool AdMetaWindowController::initWithWindowNibName(const std::string& nibName, windowT* w)
{
    if (!AdDialogNS::initWithWindowNibName(nibName, w))
        return false;
    auto* store = dynamic_cast<AdMeta*>(w);
    QWidget* top = widget();
    if (!store || !top)
        return true;
    // The window a data file opens in: it carries the program's menu bar (the
    // A/D Option menu stands in it while the window is the main one).
    top->setProperty("kdDocumentWindow", true);
    // The window's controls and views move, where they stand, onto the sweep side.
    const QSize size = top->size();
    mainView_ = new QWidget;
    mainView_->setObjectName(QStringLiteral("mainViewOfSplitView"));
    for (QWidget* child : top->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const bool hidden = child->isHidden();
        child->setParent(mainView_);
        child->setHidden(hidden);
    }
    mainView_->resize(size);

    auto* listSide = new QWidget;
    auto* listLayout = new QVBoxLayout(listSide);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->setSpacing(0);
    loadingPacketList_ = new QLabel(QStringLiteral("loading"), listSide);
    loadingPacketList_->setObjectName(QStringLiteral("loadingPacketList"));
    loadingPacketList_->hide();
    listLayout->addWidget(loadingPacketList_);
    packetList_ = new AdMetaBrowserNS(*store, listSide);
    packetList_->setObjectName(QStringLiteral("storeBrowser"));
    listLayout->addWidget(packetList_, 1);
    // The list's own export menu says why an export failed.
    const auto said = [](int st) {
        if (st != 0 && st != kStatusCancelled)
            alertForError(st);
    };
    packetList_->exportItems = {
        {QStringLiteral("to Igor from multiply selected records..."), [store, said] { said(store->exportSelectedToIgor()); }},
        {QStringLiteral("Igor binary file(s) (.ibw or .pxp)..."), [store, said] { said(store->beginIgorBinaryExport()); }},
        {QStringLiteral("text file(s) from multiply selected records..."), [store, said] { said(store->beginTextExport()); }},
        {QStringLiteral("Axon ABF file(s)"), [store, said] { said(store->beginAbfExport()); }},
    };

    splitView_ = new QSplitter(Qt::Horizontal, top);
    splitView_->setObjectName(QStringLiteral("splitView"));
    splitView_->setChildrenCollapsible(false);
    splitView_->addWidget(mainView_);
    splitView_->addWidget(listSide);
    // Only the sweep side follows the window's size.
    QSizePolicy grows(QSizePolicy::Expanding, QSizePolicy::Expanding), keeps(QSizePolicy::Preferred, QSizePolicy::Expanding);
    grows.setHorizontalStretch(1);
    keeps.setHorizontalStretch(0);
    mainView_->setSizePolicy(grows);
    listSide->setSizePolicy(keeps);
    top->resize(size.width() + splitView_->handleWidth() + kPacketListWidth, size.height());
    new FillParent(splitView_, top);
    splitView_->setSizes({size.width(), kPacketListWidth});
    QObject::connect(splitView_, &QSplitter::splitterMoved, this, [this] { applyMinimumSize(); });
    new FitOnFirstShow(top, splitView_, mainView_, size.width());
    top->setMinimumSize(size.width() + splitView_->handleWidth(), 20);
    return true;
}

QSize AdMetaWindowController::minWindowSize() const
{
    if (!splitView_ || !mainView_)
        return {0, 20};
    return {mainView_->width() + splitView_->handleWidth(), 20};
}

void AdMetaWindowController::applyMinimumSize()
{
    if (QWidget* top = widget())
        top->setMinimumSize(minWindowSize());
}

void installAdMetaWindowController()
{
    AdMeta::makeWindowController() = [] { return new AdMetaWindowController(); };
    AdMeta::attachBrowser() = [](AdMeta& store) -> AdMetaBrowser* {
        auto* c = dynamic_cast<AdMetaWindowController*>(store.controller());
        return c && c->packetList() ? &c->packetList()->browser() : nullptr;
    };
}

// Installed while the program starts (kept by the library's INSTALLS).
bool kdAdMetaWindowControllerInstalled = (installAdMetaWindowController(), true);
