#pragma once
// What a window test reads off a panel view and how it moves the focus there.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QStringList>

#include "panel/views/ItemListModel.h"
#include "panel/views/PanelWidget.h"

/// The names the panel's list shows, in row order.
inline QStringList Names(PanelWidget* p) {
    QStringList names;
    ItemListModel* m = p->Model();
    for (int r = 0; r < m->rowCount(); r++)
        names << m->data(m->index(r, m->NameColumn()), Qt::DisplayRole).toString();
    return names;
}

/// Makes the row that shows `name` the current one (the test fails when there is none).
inline void FocusName(PanelWidget* p, const QString& name) {
    const int row = int(Names(p).indexOf(name));
    ASSERT_GE(row, 0) << name.toStdString();
    p->CurrentView()->setCurrentIndex(p->Model()->index(row, 0));
}
