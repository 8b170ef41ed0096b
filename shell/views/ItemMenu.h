#pragma once
// The item context menu of a panel: the product group built by the context-menu model
// at its top (a "Tarnel" submenu when cascaded, else the items and a separator), each
// action carrying its entry's position.
#include <QPoint>

class App;
class QWidget;

/// Shows the menu for panel `panelIndex` at `globalPos` and runs the chosen entry.
void ShowItemMenu(QWidget* parent, App& app, int panelIndex, const QPoint& globalPos);
