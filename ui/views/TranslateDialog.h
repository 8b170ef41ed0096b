#pragma once
// Numbered controls and their translation by the loaded language file. Window thread.
#include <QString>
#include <cstdint>

class QWidget;
class QComboBox;
class QMessageBox;

/// Tags a control with its number: the property "tnId" and the object name "c<id>".
/// Controls whose text the program fills in at run time pass translate = false, so that
/// an unrelated text with the same number in a language file never lands on them.
void SetTnId(QWidget* widget, int id, bool translate = true);
/// The number of a control (0 when it has none).
int TnId(const QWidget* widget);
/// Sets the caption from text dialogId and the texts of every translatable tagged child
/// that the language file has (standard buttons through 401..411).
void TranslateDialog(QWidget* dialog, uint32_t dialogId);
/// Translates the listed controls with a colon appended.
void TranslateDialogWithColon(QWidget* dialog, std::initializer_list<int> ids);
/// Sizes a dialog so that `field` shows `text` in full (the rest of the dialog as its
/// layout wants it), capped at the screen's width. The dialog stays resizable: the field
/// keeps its own minimum.
void WidenForText(QWidget* dialog, QWidget* field, const QString& text);
/// Selects the whole text of an editable combo box and gives it the focus, so that typing
/// replaces a proposed text.
void SelectProposedText(QComboBox* combo);
/// Fits a top-level window into the screen's available area.
void FitIntoScreen(QWidget* window);
/// A message box with Win32 flags (buttons, icon); buttons are tagged with their ids.
int ShowBox(QWidget* owner, const QString& text, const QString& caption, uint32_t flags);
