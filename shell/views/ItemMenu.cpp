/*
 * Builds a panel's item menu from two sources and runs the one choice made in it. Product entries
 * come from a ContextMenuModel and are tagged with their position in it; File menu actions carry a
 * command id. ShowItemMenu() notes which kind was triggered while the menu is open and acts on it
 * after exec() returns. The main window's File menu uses AddProductGroup() and ProductEntryOf()
 * too.
 */
#include "shell/views/ItemMenu.h"

#include <QApplication>
#include <QIcon>
#include <QMenu>
#include <map>

#include "integration/ContextMenuModel.h"
#include "integration/Texts.h"
#include "panel/views/QtText.h"
#include "shell/App.h"
#include "shell/views/QtMenus.h"

namespace {
// Product entries carry their model position here; File menu actions carry a command.
constexpr const char* kEntryProperty = "tnMenuEntry";
}  // namespace

bool AddProductGroup(QMenu* menu, App& app, int panelIndex, ContextMenuModel& model) {
    const uint32_t flags =
        QApplication::keyboardModifiers() & Qt::ShiftModifier ? kCmfExtendedVerbs : 0;
    if (!app.BuildItemMenu(panelIndex, flags, model))
        return false;
    QMenu* group = menu;
    if (model.Cascaded()) {
        group = menu->addMenu(QStringLiteral("Tarnel"));
        group->setObjectName(QStringLiteral("Tarnel"));
    }
    const QIcon icon(QStringLiteral(":/tn/icons/velmora.svg"));
    std::map<int, QMenu*> submenus;
    const auto& entries = model.Entries();
    for (size_t i = 0; i < entries.size(); i++) {
        const CmEntry& e = entries[i];
        // A header must come before its children in the list, because its submenu is recorded when
        // the header is reached. An entry whose parent has no submenu finds null here and is
        // skipped.
        QMenu* into = e.parent >= 0 ? submenus[e.parent] : (e.inMainMenu ? menu : group);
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
        a->setProperty(kEntryProperty, int(i));
        if (model.Icons())
            a->setIcon(icon);
    }
    return true;
}

int ProductEntryOf(const QAction* action) {
    // Position 0 is a valid entry, so a missing property must give -1 and not the 0 of an empty
    // toInt().
    const QVariant v = action->property(kEntryProperty);
    return v.isValid() ? v.toInt() : -1;
}

void ShowItemMenu(QWidget* parent, App& app, int panelIndex, const QPoint& globalPos,
                  const std::vector<MenuEntry>& fileMenu,
                  const std::function<void(int command)>& runCommand) {
    // Declared before the menu, so it is destroyed after the actions that refer to it.
    ContextMenuModel model(Texts(), DiskItemLookup());
    QMenu menu(parent);
    menu.setObjectName(QStringLiteral("itemMenu"));
    const bool withGroup = AddProductGroup(&menu, app, panelIndex, model);
    if (!withGroup && fileMenu.empty())
        return;
    // A lone submenu with nothing after it needs no separator.
    if (withGroup && (!model.Cascaded() || !fileMenu.empty()))
        menu.addSeparator();
    AppendMenu(&menu, fileMenu);
    int chosen = -1, command = 0;
    QObject::connect(&menu, &QMenu::triggered, &menu, [&](QAction* a) {
        if (const int entry = ProductEntryOf(a); entry >= 0)
            chosen = entry;
        else if (!a->menu())
            command = ActionCommand(a);
    });
    menu.exec(globalPos);
    // The menu is gone before the command runs: it may open dialogs of its own.
    if (chosen >= 0)
        app.RunItemMenuEntry(panelIndex, model, chosen);
    else if (command > 0 && runCommand)
        runCommand(command);
}
