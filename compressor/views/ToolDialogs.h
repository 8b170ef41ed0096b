#pragma once
// The dialogs of "-ad": the add dialog (archive, format, level, method, password and its
// encryption, file name encryption for tn) and the extract dialog (output folder, path mode,
// overwrite mode, password, duplicate root folder). Each edits a copy of the tool's arguments;
// the job runs after the dialog was accepted, in the progress window.
#include <QDialog>
#include <vector>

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
    /// Closes with OK only when the volume sizes are empty or parse.
    void accept() override;

  private:
    void FormatChanged();
    /// The format's Store or Copy method; empty when it has none.
    QString StoreMethod() const;
    void EncryptNamesAllowed();

    ToolArgs m_args;
    QLineEdit* m_archive;
    QComboBox* m_format;
    QComboBox* m_level;
    QComboBox* m_method;
    QLineEdit* m_password;
    QCheckBox* m_show;
    QComboBox* m_encryption;
    QComboBox* m_updateMode;
    QComboBox* m_addPathMode;
    QComboBox* m_volumes;
    QCheckBox* m_encryptNames;
    QCheckBox* m_deleteAfter;
};

class ExtractDialog final : public QDialog {
    Q_OBJECT
  public:
    /// `history`: the output folders used before, most recent first, offered in the
    /// folder's list.
    ExtractDialog(const ToolArgs& args, const std::vector<UString>& history = {},
                  QWidget* parent = nullptr);
    ToolArgs Result() const;

  private:
    ToolArgs m_args;
    QComboBox* m_folder;
    QComboBox* m_pathMode;
    QComboBox* m_overwrite;
    QLineEdit* m_password;
    QCheckBox* m_show;
    QCheckBox* m_eliminate;
};
