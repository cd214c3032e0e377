#pragma once
// The lab note's browsers on Qt: an outline of the folders and lab notes of the
// notebook and one of the files of the chosen folder, each a tree view over
// its root browser item.
#include <QAbstractItemModel>
#include <QTreeView>

#include <memory>
#include <string>

#include "layout/LayoutBrowser.h"

class LayoutBrowserModelNS : public QAbstractItemModel {
public:
    explicit LayoutBrowserModelNS(bool isDirBrowser, QObject* parent = nullptr);
    ~LayoutBrowserModelNS() override;

    KVLayoutBrowserItem& root() { return *root_; }
    // A new root folder (empty: none); the listing is read afresh.
    void setRoot(const std::string& folder);
    KVLayoutBrowserItem* itemOf(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& = QModelIndex()) const override { return 1; }
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::unique_ptr<KVLayoutBrowserItem> root_;
    bool isDirBrowser_;
};

// A browser's view: 12-point rows, the folder's name as the column title.
class LayoutBrowserViewNS : public QTreeView {
public:
    LayoutBrowserViewNS(bool isDirBrowser, QWidget* parent = nullptr);
    LayoutBrowserModelNS* browserModel() const { return model_; }
    // A click on the column title or below the rows.
    std::function<void()> clickedOutsideRows;

protected:
    void mousePressEvent(QMouseEvent* e) override;

private:
    LayoutBrowserModelNS* model_;
};
