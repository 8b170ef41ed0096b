/*
 * Builds one popup from two sources, the context-menu model and the File menu entries, and runs
 * the pick after the popup has closed. Model entries are marked with their index in a property,
 * and that mark later tells the two kinds of action apart. The same model object must live from
 * building to running, because the index refers to its entries.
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

void ShowItemMenu(QWidget* parent, App& app, int panelIndex, const QPoint& globalPos,
                  const std::vector<MenuEntry>& fileMenu,
                  const std::function<void(int command)>& runCommand) {
    ContextMenuModel model(Texts(), DiskItemLookup());
    // Shift is sampled once, when the menu is requested; pressing it later does not add the
    // extended entries.
    const uint32_t flags =
        QApplication::keyboardModifiers() & Qt::ShiftModifier ? kCmfExtendedVerbs : 0;
    const bool withGroup = app.BuildItemMenu(panelIndex, flags, model);
    if (!withGroup && fileMenu.empty())
        return;
    QMenu menu(parent);
    menu.setObjectName(QStringLiteral("itemMenu"));
    QMenu* group = &menu;
    if (withGroup && model.Cascaded()) {
        group = menu.addMenu(QStringLiteral("Tarnel"));
        group->setObjectName(QStringLiteral("Tarnel"));
    }
    const QIcon icon(QStringLiteral(":/tn/icons/velmora.svg"));
    std::map<int, QMenu*> submenus;
    const auto& entries = model.Entries();
    for (size_t i = 0; withGroup && i < entries.size(); i++) {
        const CmEntry& e = entries[i];
        // A parent index refers to a header handled earlier in this loop. If no submenu was
        // recorded for it, the map yields null and the entry is skipped.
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
        // Index 0 is a real entry, so the handler below tests whether the property exists, not
        // whether it is nonzero.
        a->setProperty(kEntryProperty, int(i));
        if (model.Icons())
            a->setIcon(icon);
    }
    // Without a separator only when the group is a submenu and nothing follows it.
    if (withGroup && (!model.Cascaded() || !fileMenu.empty()))
        menu.addSeparator();
    AppendMenu(&menu, fileMenu);
    int chosen = -1, command = 0;
    // The top menu also reports actions picked in its submenus, so one connection serves the whole
    // tree. It only notes the pick; closing the menu without one leaves -1 and 0, and nothing
    // runs.
    QObject::connect(&menu, &QMenu::triggered, &menu, [&](QAction* a) {
        if (const QVariant v = a->property(kEntryProperty); v.isValid())
            chosen = v.toInt();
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
