#include "ad/AdMetaBrowserNS.h"

#include <QMenu>
#include <QTimer>
#include <QVBoxLayout>

#include "foundation/MyOutlineViewNS.h"

AdMetaBrowserNS::AdMetaBrowserNS(AdMeta& store, QWidget* parent) : QWidget(parent), browser_(store)
{
    view_ = new MyOutlineViewNS(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    view_->attachBrowser(&browser_, {{"1000", "record"}, {"1001", "comment"}, {"1002", "time"}, {"1003", "ms"}});
    view_->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    // The moved rows are removed after the drag has returned, so that the view
    // still finds its source rows while it completes the drag.
    browser_.afterDrag = [this](std::function<void()> job) { QTimer::singleShot(0, this, std::move(job)); };
    view_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(view_, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu* menu = buildContextMenu(this);
        menu->exec(view_->viewport()->mapToGlobal(at));
        menu->deleteLater();
    });
    browser_.reload();
}

AdMetaBrowserNS::~AdMetaBrowserNS() = default;

QMenu* AdMetaBrowserNS::buildContextMenu(QWidget* parent)
{
    auto* menu = new QMenu(parent);
    QAction* dismiss = menu->addAction(QStringLiteral("dismiss"));
    dismiss->setData(QVariant::fromValue<qlonglong>(AdMetaBrowser::msgDismiss));
    dismiss->setEnabled(browser_.canDismiss());
    connect(dismiss, &QAction::triggered, this, [this] { browser_.dismiss(); });
    QMenu* exports = menu->addMenu(QStringLiteral("export"));
    for (const auto& [title, action] : exportItems)
        connect(exports->addAction(title), &QAction::triggered, this, action);
    return menu;
}
