#pragma once
// Tools > Options: six pages in their order (System, the product page, Folders, Editor,
// Settings, Language). Each page keeps "changed" flags per group of controls; Apply (and
// OK) writes only the flagged groups and clears the flags. Changes made while a page fills
// its controls do not count.
//
// Thread contract: window thread.
#include <QDialog>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/UString.h"
#include "integration/Associations.h"

class FmSettings;
class SharedSettings;
class QTabWidget;
class QDialogButtonBox;
class OptionsPage;

/// What the window gives the options.
struct OptionsDeps {
    FmSettings* fm = nullptr;
    SharedSettings* shared = nullptr;
    /// The System page: the archive extensions and the association places.
    std::vector<std::string> extensions;
    AssocEnvironment associations;
    /// The product page: the desktop's data folder (empty: $XDG_DATA_HOME or its default)
    /// and the program's folder (ending in "/") that the file managers' menus call.
    UString desktopDataHome;
    UString programFolder;
    /// The language folder (with a trailing "/").
    std::string langFolder;
    /// The physical memory in bytes; 0 when it could not be read.
    uint64_t ramBytes = 0;
    /// Opens a help topic.
    std::function<void(const std::string& topic)> openHelp;
};

class OptionsDialog final : public QDialog {
    Q_OBJECT
  public:
    explicit OptionsDialog(OptionsDeps deps, QWidget* parent = nullptr);
    ~OptionsDialog() override;

    /// Writes every changed page; false when a page refused (the dialog stays open).
    bool Apply();
    QTabWidget* Tabs() const { return m_tabs; }
    QDialogButtonBox* Buttons() const { return m_buttons; }

  signals:
    /// After an apply that wrote something: the window refreshes the panels, and on a new
    /// language rebuilds menus, toolbar and headings.
    void Applied(bool languageChanged);

  private:
    void UpdateApplyButton();

    OptionsDeps m_deps;
    QTabWidget* m_tabs = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    std::vector<OptionsPage*> m_pages;
};

/// One page: its changed flags and what Apply writes.
class OptionsPage : public QWidget {
    Q_OBJECT
  public:
    using QWidget::QWidget;
    virtual bool Changed() const = 0;
    /// Writes the flagged groups; false to refuse (the page shows why).
    virtual bool Apply(bool& languageChanged) = 0;
    virtual std::string HelpTopic() const = 0;

  signals:
    void ChangedSignal();

  protected:
    /// Sets a flag unless the page is filling its controls.
    void Mark(bool& flag) {
        if (m_loading)
            return;
        flag = true;
        emit ChangedSignal();
    }
    bool m_loading = true;
};
