#pragma once
// The item context menu of a panel: the product group built by the context-menu model
// at its top (a "Tarnel" submenu when cascaded, else the items and a separator; only for
// file system items), then the File menu's commands rebuilt for the selection.
#include <QPoint>
#include <functional>
#include <vector>

#include "shell/MenuEntry.h"

class App;
class ContextMenuModel;
class QAction;
class QMenu;
class QWidget;

/// Adds the product group for panel `panelIndex`'s operated items to the end of `menu`
/// (built into `model`, which must outlive the menu's actions). False when the selection
/// has no group (not file system items, nothing operated).
bool AddProductGroup(QMenu* menu, App& app, int panelIndex, ContextMenuModel& model);
/// The model position of a product entry's action; -1 for any other action.
int ProductEntryOf(const QAction* action);

/// Shows the menu for panel `panelIndex` at `globalPos` with `fileMenu` below the product
/// group, and runs the chosen product entry or passes the chosen command to `runCommand`.
void ShowItemMenu(QWidget* parent, App& app, int panelIndex, const QPoint& globalPos,
                  const std::vector<MenuEntry>& fileMenu,
                  const std::function<void(int command)>& runCommand);
