#pragma once
// Turns menu entries into QMenu actions. Window thread only; the actions belong to the
// menu they are added to.
#include <QMenu>
#include <vector>

#include "shell/MenuEntry.h"

/// The property that carries a command number on each action.
constexpr const char* kCommandProperty = "tnCommand";

/// Replaces the menu's contents by the entries. Each item's action has data() = its
/// command number; a submenu's menu action has the title text's number.
void FillMenu(QMenu* menu, const std::vector<MenuEntry>& entries);
/// Adds the entries after what `menu` already holds.
void AppendMenu(QMenu* menu, const std::vector<MenuEntry>& entries);

/// The command number of an action (0 for none).
int ActionCommand(const QAction* action);
