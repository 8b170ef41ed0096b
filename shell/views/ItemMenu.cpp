#include "shell/views/ItemMenu.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <map>

#include "integration/ContextMenuModel.h"
#include "integration/Texts.h"
#include "panel/views/QtText.h"
#include "shell/App.h"

void ShowItemMenu(QWidget* parent, App& app, int panelIndex, const QPoint& globalPos) {
    ContextMenuModel model(Texts(), DiskItemLookup());
    const uint32_t flags =
        QApplication::keyboardModifiers() & Qt::ShiftModifier ? kCmfExtendedVerbs : 0;
    if (!app.BuildItemMenu(panelIndex, flags, model))
        return;
    QMenu menu(parent);
    menu.setObjectName(QStringLiteral("itemMenu"));
    QMenu* group = &menu;
    if (model.Cascaded()) {
        group = menu.addMenu(QStringLiteral("Tarnel"));
        group->setObjectName(QStringLiteral("Tarnel"));
    }
    const QIcon icon(QStringLiteral(":/tn/icons/velmora.svg"));
    std::map<int, QMenu*> submenus;
    const auto& entries = model.Entries();
    for (size_t i = 0; i < entries.size(); i++) {
        const CmEntry& e = entries[i];
        QMenu* into = e.parent >= 0 ? submenus[e.parent] : (e.inMainMenu ? &menu : group);
        if (!into)
            continue;
        if (e.kind == kCmHeader) {
            QMenu* sub = into->addMenu(Q(e.caption));
            sub->setObjectName(Q(e.verb));
            submenus[int(i)] = sub;
            continue;
        }
        QAction* a = into->addAction(Q(e.caption));
        a->setObjectName(Q(e.verb));
        a->setData(int(i));
        if (model.Icons())
            a->setIcon(icon);
    }
    if (!model.Cascaded())
        menu.addSeparator();
    int chosen = -1;
    QObject::connect(&menu, &QMenu::triggered, &menu, [&chosen](QAction* a) {
        if (a->data().isValid())
            chosen = a->data().toInt();
    });
    menu.exec(globalPos);
    if (chosen >= 0)
        app.RunItemMenuEntry(panelIndex, model, chosen);
}
