#include "devices/DeviceElementNS.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include "devices/DeviceElement.h"
#include "foundation/windowT.h"
#include "platform/qt/qtDialogHost.h"

long runDeviceElementConfig(DeviceElement& element, windowT* parent)
{
    QWidget* over = parent ? kv::qt::widgetOf(parent->window()) : nullptr;
    QDialog dialog(over);
    dialog.setObjectName(QStringLiteral("DeviceElementConfig"));
    dialog.setWindowTitle(QString::fromStdString(element.name()));
    DialogDeviceElementPosNameConfig source(&element);

    auto* table = new QTableWidget(int(source.numberOfRows()), 2, &dialog);
    table->setProperty("tag", 3);
    table->setHorizontalHeaderLabels({QStringLiteral("#"), QStringLiteral("name")});
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    // Columns by identifier: 1 the number (read only), 2 the name.
    for (int row = 0; row < table->rowCount(); ++row)
        for (int column = 0; column < 2; ++column) {
            auto* item = new QTableWidgetItem(QString::fromStdString(source.objectValue(column + 1, row)));
            if (column == 0)
                item->setFlags(item->flags() & ~Qt::ItemIsEditable);
            table->setItem(row, column, item);
        }
    QObject::connect(table, &QTableWidget::itemChanged, &dialog, [&source](QTableWidgetItem* item) {
        if (item->column() == 1)
            source.setObjectValue(item->text().toStdString(), 2, item->row());
    });

    auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
    ok->setProperty("tag", 1);
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), &dialog);
    cancel->setProperty("tag", 2);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(table);
    layout->addLayout(buttons);
    return dialog.exec() == QDialog::Accepted ? 1 : 2;
}

void installDeviceElementConfig() { DeviceElement::configureHost = runDeviceElementConfig; }
