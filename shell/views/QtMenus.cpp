#include "shell/views/QtMenus.h"

#include <QActionGroup>

#include "panel/views/QtText.h"

void FillMenu(QMenu* menu, const std::vector<MenuEntry>& entries) {
    // Submenus created earlier are children of the menu; delete them with the actions.
    for (QAction* a : menu->actions()) {
        if (QMenu* sub = a->menu()) {
            // The menu may be the one whose aboutToShow runs this: delete it later, and
            // take it out of the tree now so that nobody finds it any more.
            sub->setParent(nullptr);
            sub->deleteLater();
        }
    }
    menu->clear();
    AppendMenu(menu, entries);
}

void AppendMenu(QMenu* menu, const std::vector<MenuEntry>& entries) {
    QActionGroup* group = nullptr;
    for (const MenuEntry& e : entries) {
        if (e.kind == MenuKind::Separator) {
            menu->addSeparator();
            group = nullptr;
            continue;
        }
        if (e.kind == MenuKind::Submenu) {
            QMenu* sub = menu->addMenu(Q(e.text));
            sub->menuAction()->setData(e.id);
            sub->menuAction()->setEnabled(e.enabled);
            sub->setObjectName(QStringLiteral("menu%1").arg(e.id));
            FillMenu(sub, e.children);
            group = nullptr;
            continue;
        }
        // Qt shows the text after the tab as the key column, as the texts expect.
        QAction* a = menu->addAction(Q(e.text));
        a->setData(e.id);
        a->setEnabled(e.enabled);
        if (e.checkable) {
            a->setCheckable(true);
            a->setChecked(e.checked);
            if (e.radio) {
                if (!group) {
                    group = new QActionGroup(menu);
                    group->setExclusionPolicy(QActionGroup::ExclusionPolicy::ExclusiveOptional);
                }
                group->addAction(a);
            }
        }
        if (!e.radio)
            group = nullptr;
    }
}

int ActionCommand(const QAction* action) {
    bool ok = false;
    const int id = action ? action->data().toInt(&ok) : 0;
    return ok ? id : 0;
}
