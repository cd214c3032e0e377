// The record store's outline on Qt: rows shown, drags within the program,
// drops from outside refused.
#include "ad/AdMetaBrowserNS.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>

#include <cstring>

#include "ad/tests/storeShape.h"
#include "foundation/MyOutlineViewNS.h"

namespace {

std::unique_ptr<AdDialog> record(const char* id)
{
    AdConv r(7);
    std::strcpy(r.data_id, id);
    r.exp_time = 1700000000;
    return AdDialog::recordCopyOf(r);
}

void addGroup(AdMeta& m, std::initializer_list<std::initializer_list<const char*>> means)
{
    AdMultiT* g = m.groups.appendEmptyGroup();
    for (auto ids : means) {
        auto mean = std::make_unique<AdMeanT>();
        for (const char* id : ids)
            mean->members.push_back(record(id));
        g->means.push_back(std::move(mean));
    }
}

std::string shape(const AdMeta& m) { return storeShape(m, [](const AdConv& r) { return r.dataId(); }); }

TEST(AdMetaBrowserNS, RowsDragWithinTheProgramAndForeignDropsAreRefused)
{
    AdMeta store;
    addGroup(store, {{"A1", "A2"}});
    addGroup(store, {{"B1"}});
    AdMetaBrowserNS w(store);
    w.resize(500, 300);
    w.show();
    QAbstractItemModel* model = w.outlineView()->model();
    ASSERT_EQ(model->rowCount(), 2);  // the mean group A1..A2 and B1
    EXPECT_EQ(model->index(0, 0).data().toString(), "mean A1..A2");
    EXPECT_EQ(model->index(1, 0).data().toString(), "B1");
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), "comment");

    // B1 dragged onto the mean group's row: it moves there once the drag has returned.
    std::unique_ptr<QMimeData> mime(model->mimeData({model->index(1, 0)}));
    ASSERT_TRUE(mime);
    EXPECT_TRUE(model->dropMimeData(mime.get(), Qt::CopyAction, -1, -1, model->index(0, 0)));
    EXPECT_EQ(shape(store), "A1+A2+B1|B1");  // the source row stays until then
    QApplication::processEvents();
    EXPECT_EQ(shape(store), "A1+A2+B1");

    // "meta" data that did not come from this process is refused.
    QMimeData foreign;
    QByteArray bytes(8 + 20, '\0');
    bytes[0] = 1;
    foreign.setData(QString::fromStdString(AdMetaBrowser::metaPasteboardType()), bytes);
    EXPECT_FALSE(model->dropMimeData(&foreign, Qt::CopyAction, -1, -1, model->index(0, 0)));
    QMimeData text;
    text.setText("A1");
    EXPECT_FALSE(model->dropMimeData(&text, Qt::CopyAction, -1, -1, QModelIndex()));
    QApplication::processEvents();
    EXPECT_EQ(shape(store), "A1+A2+B1");

    // The context menu: "dismiss" only for one selected group or mean group row.
    w.outlineView()->selectItems({w.browser().root()->find(1)}, true);
    std::unique_ptr<QMenu> menu(w.buildContextMenu(nullptr));
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), "dismiss");
    EXPECT_TRUE(menu->actions()[0]->isEnabled());
    EXPECT_EQ(menu->actions()[1]->text(), "export");
}

}  // namespace

TEST(AdMetaBrowserNS, TitleColumnFitsLongRecordIdsAndKeepsTheStoredWidths)
{
    const char* longId = "cell07-2026-12-28-bath-application-long-id";
    {
        AdMeta store;
        addGroup(store, {{"A1", longId}});  // the long id is a collapsed member row
        AdMetaBrowserNS w(store);
        QHeaderView* header = w.outlineView()->header();
        const QFontMetrics metrics(w.outlineView()->font());
        EXPECT_GT(header->sectionSize(0), metrics.horizontalAdvance(longId) + w.outlineView()->indentation());
        // A width the user sets goes back into the store (and so into its ".meta").
        header->resizeSection(1, 123);
        EXPECT_EQ(store.columnWidths[1], 123);
    }
    {
        AdMeta store;
        addGroup(store, {{longId}});
        store.columnWidths[0] = 77;
        store.columnWidths[2] = 91;
        AdMetaBrowserNS w(store);
        EXPECT_EQ(w.outlineView()->header()->sectionSize(0), 77);
        EXPECT_EQ(w.outlineView()->header()->sectionSize(2), 91);
    }
}
