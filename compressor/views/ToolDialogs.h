#pragma once
// The dialogs of "-ad": the add dialog (archive, format, level, method, password and its
// encryption, file name encryption for tn) and the extract dialog (output folder, path mode,
// overwrite mode, password, duplicate root folder). Each edits a copy of the tool's arguments; the
// job runs after the dialog was accepted.
#include <QDialog>

#include "compressor/ToolArgs.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

class AddDialog final : public QDialog {
    Q_OBJECT
  public:
    /// `archive` is the proposed archive path.
    AddDialog(const ToolArgs& args, const UString& archive, QWidget* parent = nullptr);
    /// The arguments as the dialog left them; the archive path goes to paths[0].
    ToolArgs Result() const;

  private:
    void FormatChanged();
    void EncryptNamesAllowed();

    ToolArgs m_args;
    QLineEdit* m_archive;
    QComboBox* m_format;
    QComboBox* m_level;
    QComboBox* m_method;
    QLineEdit* m_password;
    QCheckBox* m_show;
    QComboBox* m_encryption;
    QCheckBox* m_encryptNames;
    QCheckBox* m_deleteAfter;
};

class ExtractDialog final : public QDialog {
    Q_OBJECT
  public:
    ExtractDialog(const ToolArgs& args, QWidget* parent = nullptr);
    ToolArgs Result() const;

  private:
    ToolArgs m_args;
    QLineEdit* m_folder;
    QComboBox* m_pathMode;
    QComboBox* m_overwrite;
    QLineEdit* m_password;
    QCheckBox* m_show;
    QCheckBox* m_eliminate;
};
