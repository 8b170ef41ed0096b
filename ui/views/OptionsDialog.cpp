/*
 * Builds a tabbed settings dialog from six pages and saves the pages that report a change. Each
 * page fills its controls in its constructor, clears m_loading as the last step, and from then on
 * passes user edits to Mark with the flag that stands for them. ChangedSignal from a page makes
 * the dialog work out again whether its Apply button is enabled. OK and Apply walk the pages in
 * tab order; a page that returns false stops the walk and its tab is brought to the front. The
 * settings stores are held by reference, so they must outlive the dialog.
 */
#include "ui/views/OptionsDialog.h"

#include <pwd.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "fs/SystemError.h"
#include "integration/DesktopFiles.h"
#include "integration/FmSettings.h"
#include "integration/Lang.h"
#include "integration/LangPage.h"
#include "integration/SharedSettings.h"
#include "ui/views/QtText.h"
#include "ui/views/QtTranslations.h"

namespace {

// Looks the text up in the current language and uses the built-in English one when the lookup
// gives an empty string, so a control is not left blank by a missing translation.
QString T(uint32_t id, const char* fallback) {
    const UString t = LangText(id);
    return t.empty() ? QString::fromUtf8(fallback) : ToQ(t);
}

// Takes its argument by value and strips each '&' from that copy: "&Yes" becomes "Yes". Button
// captions reused as combo entries need this, because a combo box would show the mnemonic mark
// literally.
QString NoAmp(QString s) {
    return s.remove(QLatin1Char('&'));
}

// Uses the effective user id, so the name belongs to the account whose rights the process has.
// getpwuid returns a pointer into static storage that a later call may overwrite, hence the
// immediate copy into a QString, cut to 256 characters.
QString CurrentUserName() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name && *pw->pw_name)
        return QString::fromLocal8Bit(pw->pw_name).left(256);
    // Reached when the user database has no entry for the id or the entry has an empty name.
    return QStringLiteral("Current User");
}

// System page: the archive types and who opens them.
class SystemPage final : public OptionsPage {
  public:
    // Makes one tree item per model row, in model order, and leaves sorting off. Redraw and Plus
    // rely on this: the position of an item in the tree is its index in m_model.Rows().
    SystemPage(const OptionsDeps& deps, QWidget* parent)
        : OptionsPage(parent), m_model(deps.associations) {
        setObjectName(QStringLiteral("page2200"));
        auto* layout = new QVBoxLayout(this);
        auto* top = new QHBoxLayout;
        top->addWidget(new QLabel(T(2201, "Associate Tarnel with:"), this), 1);
        // Scope 0 is the current user and scope 1 all users. The same number picks the button name
        // (button101, button102), the cell in a row and, plus one, the tree column.
        for (int scope = 0; scope < 2; scope++) {
            auto* plus = new QPushButton(QStringLiteral("+"), this);
            plus->setObjectName(QStringLiteral("button%1").arg(101 + scope));
            plus->setToolTip(scope == 0 ? CurrentUserName() : T(2202, "All users"));
            connect(plus, &QPushButton::clicked, this, [this, scope] { Plus(scope); });
            top->addWidget(plus);
        }
        layout->addLayout(top);
        m_list = new QTreeWidget(this);
        m_list->setObjectName(QStringLiteral("list100"));
        m_list->setRootIsDecorated(false);
        m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        m_list->setIconSize(QSize(16, 16));
        m_list->setHeaderLabels({T(1020, "Type"), CurrentUserName(), T(2202, "All users")});
        m_list->setColumnWidth(0, 80);
        m_list->setColumnWidth(1, 152);
        m_list->setColumnWidth(2, 152);
        m_list->headerItem()->setTextAlignment(1, Qt::AlignCenter);
        m_list->headerItem()->setTextAlignment(2, Qt::AlignCenter);
        layout->addWidget(m_list);
        // The rows must be loaded before the items are made, and the items must exist before
        // Redraw, which looks up an item for each row without checking for null.
        m_model.Load(deps.extensions);
        for (size_t i = 0; i < m_model.Rows().size(); i++) {
            auto* item = new QTreeWidgetItem(m_list);
            item->setText(0, QString::fromStdString(m_model.Rows()[i].ext));
            item->setTextAlignment(1, Qt::AlignCenter);
            item->setTextAlignment(2, Qt::AlignCenter);
        }
        Redraw();
        // Making the first item current also selects it, so the plus buttons have a row to work on
        // from the start.
        if (m_list->topLevelItemCount() > 0)
            m_list->setCurrentItem(m_list->topLevelItem(0));
        m_loading = false;
    }
    bool Changed() const override { return m_changed; }
    std::string HelpTopic() const override { return "FM/options.htm#system"; }
    // Writes the model and redraws from it, so the cells show the state after the attempt. An
    // error is reported with the system's text and, if one is given, the path on a second line.
    // The result is still true, so the dialog goes on to the later pages.
    bool Apply(bool&) override {
        if (!m_changed)
            return true;
        const AssociationsModel::ApplyResult r = m_model.Apply();
        m_changed = false;
        Redraw();
        if (r.error != 0) {
            QString text = ToQ(SystemErrorText(uint32_t(r.error)));
            if (!r.path.empty())
                text += QLatin1Char('\n') + QString::fromStdString(r.path);
            QMessageBox::critical(this, QStringLiteral("Tarnel"), text);
        }
        return true;
    }
    const AssociationsModel& Model() const { return m_model; }

  private:
    // Turns the selected items into row indexes and lets the model change that scope for all of
    // them at once. The change stays in the model until Apply; only the display is refreshed here.
    void Plus(int scope) {
        std::vector<size_t> rows;
        for (QTreeWidgetItem* item : m_list->selectedItems())
            rows.push_back(size_t(m_list->indexOfTopLevelItem(item)));
        m_model.Plus(scope, rows);
        Redraw();
        Mark(m_changed);
    }
    // Copies the model into the existing items: cell 0 goes to column 1, cell 1 to column 2. It
    // neither adds nor removes items, so the number of model rows must not change after
    // construction.
    void Redraw() {
        static const QMimeDatabase db;
        for (size_t i = 0; i < m_model.Rows().size(); i++) {
            QTreeWidgetItem* item = m_list->topLevelItem(int(i));
            const AssocRow& row = m_model.Rows()[i];
            item->setText(1, ToQ(m_model.CellText(i, 0)));
            item->setText(2, ToQ(m_model.CellText(i, 1)));
            // The current user's cell outranks the one for all users when the icon is chosen. With
            // states 0 and 2 the program's own icon is shown; with 1 and 2 the icon of the MIME
            // type, since the user's cell is set to something else; with 0 and 0 none.
            const bool any = row.cells[0].state != 0 || row.cells[1].state != 0;
            QIcon icon;
            if (any) {
                const QMimeType t = db.mimeTypeForName(QString::fromStdString(row.mime));
                // An unknown MIME type gives an empty icon name, which no theme has, so the
                // generic package icon is used. The same happens when the theme lacks an icon for
                // a known type.
                icon = QIcon::fromTheme(t.isValid() ? t.iconName() : QString(),
                                        QIcon::fromTheme(QStringLiteral("package-x-generic")));
                if (row.cells[0].state == 2 || (row.cells[0].state == 0 && row.cells[1].state == 2))
                    icon = QIcon(QStringLiteral(":/tn/icons/velmora.svg"));
            }
            item->setIcon(0, icon);
        }
    }

    AssociationsModel m_model;
    QTreeWidget* m_list = nullptr;
    bool m_changed = false;
};

// The product page: the context submenu of the desktop's file managers.
struct MenuItemRow {
    // The item's bit in ContextMenuSettings::flags. It is also stored in the list item, from where
    // Apply collects it.
    uint32_t bit;
    // Language text id; 0 means there is none and the fallback is shown in every language.
    uint32_t text;
    const char* fallback;
    const char* param;  // what {0} becomes
};

// Keeps two kinds of state apart. The first two boxes mirror menu registrations on disk and are
// handled by ApplyRegistration; everything else is a stored setting, loaded and saved through
// m_shared. Each has its own changed flag, so touching one kind does not rewrite the other.
class ProductPage final : public OptionsPage {
  public:
    ProductPage(SharedSettings& shared, const OptionsDeps& deps, QWidget* parent)
        : OptionsPage(parent),
          m_shared(shared),
          m_dataHome(deps.desktopDataHome.empty() ? DesktopDataHome() : deps.desktopDataHome),
          m_programFolder(deps.programFolder) {
        setObjectName(QStringLiteral("page2300"));
        auto* layout = new QVBoxLayout(this);
        // One box per file manager: the KDE service menu (Dolphin, Konqueror) and the
        // Nautilus scripts.
        const QString integrate = T(2301, "Integrate Tarnel to shell context menu");
        m_integrate = AddBox(layout, 2301, integrate + QStringLiteral(" (KDE)"));
        m_integrate32 = AddBox(layout, 2310, integrate + QStringLiteral(" (Nautilus)"));
        // Needs both shell boxes to exist, as ShellBox returns their pointers unchecked.
        ShowRegistration();
        m_cascaded = AddBox(layout, 2302, T(2302, "Cascaded context menu"));
        m_icons = AddBox(layout, 2304, T(2304, "Icons in context menu"));
        m_elimDup = AddBox(layout, 3430, T(3430, "Eliminate duplication of root folder"));
        auto* zoneRow = new QHBoxLayout;
        zoneRow->addWidget(new QLabel(T(3440, "Propagate Zone.Id stream:"), this));
        m_zone = new QComboBox(this);
        m_zone->setObjectName(QStringLiteral("combo101"));
        zoneRow->addWidget(m_zone, 1);
        layout->addLayout(zoneRow);
        layout->addWidget(new QLabel(T(2303, "Context menu items:"), this));
        m_items = new QListWidget(this);
        m_items->setObjectName(QStringLiteral("list100"));
        layout->addWidget(m_items, 1);

        m_settings = m_shared.LoadContextMenu();
        m_cascaded->setChecked(m_settings.cascaded);
        m_icons->setChecked(m_settings.menuIcons);
        m_elimDup->setChecked(m_settings.elimDup);
        // Each entry carries its setting value as item data, so selecting and saving go by value
        // and do not depend on the translated text.
        m_zone->addItem(QStringLiteral("* ") + NoAmp(T(407, "No")), 0);
        m_zone->addItem(NoAmp(T(406, "Yes")), 1);
        m_zone->addItem(T(3441, "For Office files"), 2);
        // An undefined setting is shown as 0, the entry marked with a star; Apply maps 0 back to
        // undefined.
        const uint32_t zone = m_settings.writeZone == kSettingUndefined ? 0 : m_settings.writeZone;
        // A stored value beyond the three known ones gets an entry of its own. With 7, the entry
        // "7" is added and findData selects it at index 3, so a save writes 7 again. Without the
        // entry findData would return -1, the combo would be blank and a save would turn the value
        // into undefined.
        if (zone >= 3)
            m_zone->addItem(QString::number(zone), zone);
        m_zone->setCurrentIndex(m_zone->findData(zone));
        // The order here is the order on screen and is independent of the bit values. Two rows may
        // share a text id, as the first two do, but each needs a distinct bit.
        static const MenuItemRow rows[] = {
            {0x20, 2322, "Open archive", nullptr},
            {0x40, 2322, "Open archive", nullptr},
            {0x1, 2323, "Extract files...", nullptr},
            {0x2, 2326, "Extract Here", nullptr},
            {0x4, 2327, "Extract to {0}", "folder"},
            {0x10, 2325, "Test archive", nullptr},
            {0x100, 2324, "Add to archive...", nullptr},
            {0x200, 2328, "Add to {0}", ".tn"},
            {0x1000, 2328, "Add to {0}", ".zip"},
            {0x400, 2329, "Compress and email...", nullptr},
            {0x800, 2330, "Compress to {0} and email", ".tn"},
            {0x2000, 2330, "Compress to {0} and email", ".zip"},
            {0x80000000u, 0, "CRC SHA", nullptr},
            {0x40000000u, 0, "Tarnel > CRC SHA", nullptr},
        };
        // Builds the caption, then the check state from the row's bit. The parameter "folder"
        // becomes the translated folder placeholder; any other is a suffix to the archive
        // placeholder, so "Add to {0}" with ".zip" reads "Add to <Archive>.zip".
        for (const MenuItemRow& r : rows) {
            QString text = r.text ? T(r.text, r.fallback) : QString::fromUtf8(r.fallback);
            if (r.param) {
                const QString param = QString::fromUtf8(r.param) == QStringLiteral("folder")
                                          ? T(2320, "<Folder>")
                                          : T(2321, "<Archive>") + QString::fromUtf8(r.param);
                text.replace(QStringLiteral("{0}"), param);
            }
            // Marks the entries that lead to a submenu. It is also what tells the two "Open
            // archive" rows apart.
            if (r.bit == 0x40 || r.bit == 0x40000000u || r.bit == 0x80000000u)
                text += QStringLiteral(" >");
            auto* item = new QListWidgetItem(text, m_items);
            item->setData(Qt::UserRole, uint(r.bit));
            item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
            item->setCheckState((m_settings.flags & r.bit) ? Qt::Checked : Qt::Unchecked);
        }
        // The boxes use clicked, which Qt emits for user action but not for setChecked. That lets
        // ShowRegistration set them from disk without counting as an edit.
        connect(m_integrate, &QCheckBox::clicked, this, [this] { Mark(m_shellClicked[0]); });
        connect(m_integrate32, &QCheckBox::clicked, this, [this] { Mark(m_shellClicked[1]); });
        connect(m_cascaded, &QCheckBox::clicked, this, [this] { Mark(m_cascadedClicked); });
        connect(m_icons, &QCheckBox::clicked, this, [this] { Mark(m_iconsClicked); });
        connect(m_elimDup, &QCheckBox::clicked, this, [this] { Mark(m_elimDupClicked); });
        connect(m_zone, &QComboBox::currentIndexChanged, this, [this] { Mark(m_menuChanged); });
        // itemChanged also fires for changes made by code, so it is connected only after the list
        // has been filled. The same holds for the combo's currentIndexChanged above.
        connect(m_items, &QListWidget::itemChanged, this, [this] { Mark(m_listChanged); });
        m_loading = false;
    }
    bool Changed() const override {
        return m_shellClicked[0] || m_shellClicked[1] || m_cascadedClicked || m_iconsClicked ||
               m_elimDupClicked || m_menuChanged || m_listChanged;
    }
    std::string HelpTopic() const override { return "FM/options.htm#product"; }
    // Handles the registrations first and returns early if nothing else was touched, so a click on
    // a shell box alone does not rewrite the stored menu settings.
    bool Apply(bool&) override {
        if (!Changed())
            return true;
        ApplyRegistration();
        if (!(m_cascadedClicked || m_iconsClicked || m_elimDupClicked || m_menuChanged ||
              m_listChanged))
            return true;
        // Starts from a fresh load instead of m_settings, so the boxes the user left alone keep
        // what is stored now, even if it changed while the dialog was open.
        ContextMenuSettings s = m_shared.LoadContextMenu();
        // The Defined flag is set along with the value, which turns a setting that had only a
        // default into an explicit one. Boxes that were not clicked keep the flag they were loaded
        // with.
        if (m_cascadedClicked) {
            s.cascaded = m_cascaded->isChecked();
            s.cascadedDefined = true;
        }
        if (m_iconsClicked) {
            s.menuIcons = m_icons->isChecked();
            s.menuIconsDefined = true;
        }
        if (m_elimDupClicked) {
            s.elimDup = m_elimDup->isChecked();
            s.elimDupDefined = true;
        }
        // The zone is taken from the combo on every save that gets here, whether or not it was the
        // control that changed.
        const uint32_t zone = m_zone->currentData().toUInt();
        s.writeZone = zone == 0 ? kSettingUndefined : zone;
        if (m_listChanged) {
            // The mask is built from zero out of the checked rows: with only 0x1 and 0x4 checked
            // it is 0x5. A bit that has no row in the list is therefore not carried over.
            uint32_t flags = 0;
            for (int i = 0; i < m_items->count(); i++)
                if (m_items->item(i)->checkState() != Qt::Unchecked)
                    flags |= m_items->item(i)->data(Qt::UserRole).toUInt();
            s.flags = flags;
            s.flagsDefined = true;
        } else {
            s.flagsDefined = false;
        }
        (void)m_shared.SaveContextMenu(s);
        // m_shellClicked is missing here because ApplyRegistration has already cleared it, entry
        // by entry.
        m_cascadedClicked = m_iconsClicked = m_elimDupClicked = m_menuChanged = m_listChanged =
            false;
        return true;
    }

  private:
    // The index into this array is shared with ShellBox and m_shellClicked: 0 is KDE, 1 is
    // Nautilus. Keep all three in the same order.
    static constexpr DesktopShell kShells[2] = {DesktopShell::Kde, DesktopShell::Nautilus};
    QCheckBox* ShellBox(int i) const { return i == 0 ? m_integrate : m_integrate32; }
    // The boxes show what is on disk.
    void ShowRegistration() {
        // Asks the disk rather than a stored setting, so a menu that was added or removed by other
        // means is shown correctly.
        for (int i = 0; i < 2; i++)
            ShellBox(i)->setChecked(IsShellMenuRegistered(kShells[i], m_dataHome, m_programFolder));
    }
    // Registers or unregisters the shells whose box was clicked, then reads the disk again for
    // both. A box whose change failed thus falls back to the real state.
    void ApplyRegistration() {
        for (int i = 0; i < 2; i++) {
            if (!m_shellClicked[i])
                continue;
            m_shellClicked[i] = false;
            const bool want = ShellBox(i)->isChecked();
            // Has to be read before the call below changes the disk; it decides whether a failure
            // is worth reporting.
            const bool was = IsShellMenuRegistered(kShells[i], m_dataHome, m_programFolder);
            const HRESULT hr = want ? RegisterShellMenu(kShells[i], m_dataHome, m_programFolder)
                                    : UnregisterShellMenu(kShells[i], m_dataHome, m_programFolder);
            // A failed registration is always reported. A failed removal is reported only if the
            // menu was there: with want and was both false the wanted state already holds, so the
            // error is dropped.
            if (hr != S_OK && (want != was || want))
                QMessageBox::critical(this, QStringLiteral("Velmora"),
                                      ToQ(SystemErrorText(uint32_t(hr))));
        }
        // Puts the earlier value of m_loading back instead of assuming false, so the refresh
        // leaves the flag as it found it.
        const bool loading = m_loading;
        m_loading = true;
        ShowRegistration();
        m_loading = loading;
    }
    // The id only forms the object name, such as check2302; the caption is passed in ready for
    // display.
    QCheckBox* AddBox(QVBoxLayout* layout, int id, const QString& text) {
        auto* box = new QCheckBox(text, this);
        box->setObjectName(QStringLiteral("check%1").arg(id));
        layout->addWidget(box);
        return box;
    }

    SharedSettings& m_shared;
    UString m_dataHome, m_programFolder;
    bool m_shellClicked[2] = {};
    // The values the page was opened with, used to fill the controls. Apply works on its own copy.
    ContextMenuSettings m_settings;
    QCheckBox *m_integrate = nullptr, *m_integrate32 = nullptr, *m_cascaded = nullptr,
              *m_icons = nullptr, *m_elimDup = nullptr;
    QComboBox* m_zone = nullptr;
    QListWidget* m_items = nullptr;
    // One flag per box, then m_menuChanged for the zone combo and m_listChanged for the item list.
    bool m_cascadedClicked = false, m_iconsClicked = false, m_elimDupClicked = false,
         m_menuChanged = false, m_listChanged = false;
};

// Folders page: where temporary archives go.
class FoldersPage final : public OptionsPage {
  public:
    // The index of a radio button is the stored mode: 0 system temp folder, 1 current folder, 2
    // the folder in the edit field. The text ids 2402 to 2404 follow the same order.
    FoldersPage(SharedSettings& shared, QWidget* parent) : OptionsPage(parent), m_shared(shared) {
        setObjectName(QStringLiteral("page2400"));
        auto* layout = new QGridLayout(this);
        const char* texts[] = {"&System temp folder", "&Current", "Specified:"};
        for (int i = 0; i < 3; i++) {
            m_radio[i] = new QRadioButton(T(uint32_t(2402 + i), texts[i]), this);
            m_radio[i]->setObjectName(QStringLiteral("radio%1").arg(2402 + i));
            layout->addWidget(m_radio[i], i, 0, 1, 2);
            // toggled fires for the button that goes off as well as for the one that comes on, so
            // one choice runs this twice; both calls give the same result. It is already connected
            // when the stored mode is set below, so m_path and m_browse must be created before
            // that point, as UpdateEnabled uses them.
            connect(m_radio[i], &QRadioButton::toggled, this, [this] {
                UpdateEnabled();
                Mark(m_changed);
            });
        }
        m_path = new QLineEdit(this);
        m_path->setObjectName(QStringLiteral("edit100"));
        m_browse = new QPushButton(QStringLiteral("..."), this);
        m_browse->setObjectName(QStringLiteral("button101"));
        layout->addWidget(m_path, 3, 0);
        layout->addWidget(m_browse, 3, 1);
        m_removable = new QCheckBox(T(2405, "Use for removable drives only"), this);
        m_removable->setObjectName(QStringLiteral("check2405"));
        layout->addWidget(m_removable, 4, 0, 1, 2);
        layout->setRowStretch(5, 1);
        const WorkDirSettings s = m_shared.LoadWorkDir();
        // A stored mode above 2 is treated as 2, which keeps the index inside m_radio.
        m_radio[std::min<uint32_t>(s.mode, 2)]->setChecked(true);
        m_path->setText(ToQ(s.path));
        m_removable->setChecked(s.removableOnly);
        UpdateEnabled();
        // Connected after the stored values are in, so filling the fields does not run these
        // handlers.
        connect(m_path, &QLineEdit::textChanged, this, [this] { Mark(m_changed); });
        connect(m_removable, &QCheckBox::toggled, this, [this] { Mark(m_changed); });
        connect(m_browse, &QPushButton::clicked, this, [this] {
            const QString folder = QFileDialog::getExistingDirectory(
                this, T(2406, "Specify a location for temporary archive files."), m_path->text());
            // The file dialog returns an empty string when cancelled; the path is then kept.
            if (!folder.isEmpty())
                m_path->setText(folder);
        });
        m_loading = false;
    }
    bool Changed() const override { return m_changed; }
    std::string HelpTopic() const override { return "fm/options.htm#folders"; }
    bool Apply(bool&) override {
        if (!m_changed)
            return true;
        // All three values are saved together. The path is stored even if another mode is chosen,
        // so a folder typed earlier is still there when the user returns to "Specified".
        WorkDirSettings s;
        s.mode = m_radio[2]->isChecked() ? 2 : m_radio[1]->isChecked() ? 1 : 0;
        s.path = FromQ(m_path->text());
        s.removableOnly = m_removable->isChecked();
        (void)m_shared.SaveWorkDir(s);
        m_changed = false;
        return true;
    }

  private:
    // The path and its browse button can be used only in mode 2. Disabling them does not clear the
    // text.
    void UpdateEnabled() {
        m_path->setEnabled(m_radio[2]->isChecked());
        m_browse->setEnabled(m_radio[2]->isChecked());
    }
    SharedSettings& m_shared;
    QRadioButton* m_radio[3] = {};
    QLineEdit* m_path = nullptr;
    QPushButton* m_browse = nullptr;
    QCheckBox* m_removable = nullptr;
    bool m_changed = false;
};

// Editor page: the viewer, the editor and the diff program.
class EditorPage final : public OptionsPage {
  public:
    // Index 0 is the viewer, 1 the editor and 2 the diff program in labels, values, m_edit and
    // m_changed alike, and Apply uses the same order. Each takes two grid rows, the label in row
    // 2i and the edit below it, which makes row 6 the first free one for the stretch.
    EditorPage(FmSettings& fm, QWidget* parent) : OptionsPage(parent), m_fm(fm) {
        setObjectName(QStringLiteral("page2103"));
        auto* layout = new QGridLayout(this);
        const char* labels[] = {"&View:", "&Editor:", "&Diff:"};
        const UString values[] = {m_fm.ReadViewer(), m_fm.ReadEditor(), m_fm.ReadDiff()};
        for (int i = 0; i < 3; i++) {
            auto* label = new QLabel(QString::fromUtf8(labels[i]), this);
            m_edit[i] = new QLineEdit(ToQ(values[i]), this);
            // Edits get even numbers and buttons odd ones: edit100 and button101, edit102 and
            // button103, edit104 and button105.
            m_edit[i]->setObjectName(QStringLiteral("edit%1").arg(100 + 2 * i));
            label->setBuddy(m_edit[i]);
            auto* browse = new QPushButton(QStringLiteral("..."), this);
            browse->setObjectName(QStringLiteral("button%1").arg(101 + 2 * i));
            layout->addWidget(label, 2 * i, 0, 1, 2);
            layout->addWidget(m_edit[i], 2 * i + 1, 0);
            layout->addWidget(browse, 2 * i + 1, 1);
            connect(m_edit[i], &QLineEdit::textChanged, this, [this, i] { Mark(m_changed[i]); });
            connect(browse, &QPushButton::clicked, this, [this, i] {
                // The field may hold a command with arguments, so the file dialog starts from the
                // part before the first space: "vim -R" gives "vim". A file picked here replaces
                // the whole text, arguments included.
                const QString start = m_edit[i]->text().trimmed().section(QLatin1Char(' '), 0, 0);
                const QString file =
                    QFileDialog::getOpenFileName(this, QString(), start, QStringLiteral("* (*)"));
                if (!file.isEmpty())
                    m_edit[i]->setText(file.trimmed());
            });
        }
        layout->setRowStretch(6, 1);
        m_loading = false;
    }
    bool Changed() const override { return m_changed[0] || m_changed[1] || m_changed[2]; }
    std::string HelpTopic() const override { return "FM/options.htm#editor"; }
    bool Apply(bool&) override {
        // Each command has its own flag, so editing one does not write the other two back.
        if (m_changed[0])
            (void)m_fm.SaveViewer(FromQ(m_edit[0]->text()));
        if (m_changed[1])
            (void)m_fm.SaveEditor(FromQ(m_edit[1]->text()));
        if (m_changed[2])
            (void)m_fm.SaveDiff(FromQ(m_edit[2]->text()));
        m_changed[0] = m_changed[1] = m_changed[2] = false;
        return true;
    }

  private:
    FmSettings& m_fm;
    QLineEdit* m_edit[3] = {};
    bool m_changed[3] = {};
};

// Settings page: the view settings, large pages and the memory limit.
class SettingsPage final : public OptionsPage {
  public:
    // Fills a row of check boxes and the memory limit in GB. The boxes are known by position only,
    // so the order in boxes, in values and in Apply has to stay the same.
    SettingsPage(FmSettings& fm, SharedSettings& shared, uint64_t ramBytes, QWidget* parent)
        : OptionsPage(parent), m_fm(fm), m_shared(shared) {
        setObjectName(QStringLiteral("page2500"));
        auto* layout = new QVBoxLayout(this);
        struct Box {
            int id;
            const char* text;
        };
        // The ids are not in ascending order. Positions 0 to 6 are view options and position 7 is
        // large pages, which the toggled handler and Apply test by that index. Inserting an entry
        // shifts them all.
        static const Box boxes[] = {{2501, "Show \"..\" item"},
                                    {2502, "Show real file &icons"},
                                    {2504, "&Full row select"},
                                    {2505, "Show &grid lines"},
                                    {2506, "&Single-click to open an item"},
                                    {2507, "&Alternative selection mode"},
                                    {2503, "Show system &menu"},
                                    {2508, "Use &large memory pages"}};
        for (const Box& b : boxes) {
            auto* box = new QCheckBox(T(uint32_t(b.id), b.text), this);
            box->setObjectName(QStringLiteral("check%1").arg(b.id));
            layout->addWidget(box);
            m_boxes.push_back(box);
        }
        layout->addWidget(new QLabel(
            T(7816, "Maximum amount of RAM memory usage allowed to unpack archives:"), this));
        auto* memRow = new QHBoxLayout;
        m_memOn = new QCheckBox(QStringLiteral(":"), this);
        m_memOn->setObjectName(QStringLiteral("check100"));
        m_mem = new QLineEdit(this);
        m_mem->setObjectName(QStringLiteral("edit101"));
        auto* up = new QToolButton(this);
        up->setArrowType(Qt::UpArrow);
        up->setObjectName(QStringLiteral("up102"));
        auto* down = new QToolButton(this);
        down->setArrowType(Qt::DownArrow);
        down->setObjectName(QStringLiteral("down102"));
        // RAM in whole GB, rounded to the nearest, at least 1.
        const uint64_t ramGB =
            ramBytes ? std::max<uint64_t>(1, (ramBytes + (1ull << 29)) >> 30) : 0;
        // Upper bound for the arrow buttons: one GB less than the RAM, but within 1 to 16384. With
        // 16 GB it is 15, with 1 GB it stays 1, and with an unknown RAM size it is 64. Typed
        // values are not held to it; Apply has its own limit.
        m_max = ramBytes == 0 ? 64 : std::min<uint64_t>(16384, ramGB <= 1 ? 1 : ramGB - 1);
        QString unit = QStringLiteral("GB");
        if (ramBytes)
            unit += QStringLiteral(" / %1 GB (RAM)").arg(ramGB);
        auto* unitLabel = new QLabel(unit, this);
        unitLabel->setObjectName(QStringLiteral("label103"));
        memRow->addWidget(m_memOn);
        memRow->addWidget(m_mem);
        memRow->addWidget(up);
        memRow->addWidget(down);
        memRow->addWidget(unitLabel, 1);
        layout->addLayout(memRow);
        layout->addStretch(1);

        const ViewOptions v = m_fm.ReadViewOptions();
        // Must list the values in the order of boxes, one for each box, as the loop below indexes
        // it by m_boxes.size().
        const bool values[] = {
            v.showDots,    v.showRealFileIcons,    v.fullRow,        v.showGrid,
            v.singleClick, v.alternativeSelection, v.showSystemMenu, m_shared.ReadLargePages()};
        for (size_t i = 0; i < m_boxes.size(); i++) m_boxes[i]->setChecked(values[i]);
        // An undefined limit means the box is off. The edit then shows 4 as a starting value,
        // which is not stored unless the user turns the box on.
        const uint32_t limit = m_shared.ReadMemLimit();
        m_memOn->setChecked(limit != kSettingUndefined);
        m_mem->setText(QString::number(limit == kSettingUndefined ? 4 : limit));
        // Captures the two arrow buttons by value, because the local pointers are gone when the
        // handler runs later; the buttons themselves belong to the page.
        auto enable = [this, up, down] {
            const bool on = m_memOn->isChecked();
            m_mem->setEnabled(on);
            up->setEnabled(on);
            down->setEnabled(on);
        };
        enable();
        // The seven view options share one flag because they are saved as one ViewOptions; large
        // pages are stored separately.
        for (size_t i = 0; i < m_boxes.size(); i++)
            connect(m_boxes[i], &QCheckBox::toggled, this,
                    [this, i] { Mark(i == 7 ? m_largeChanged : m_viewChanged); });
        connect(m_memOn, &QCheckBox::toggled, this, [this, enable] {
            enable();
            Mark(m_memChanged);
        });
        connect(m_mem, &QLineEdit::textChanged, this, [this] { Mark(m_memChanged); });
        // Moves the number by delta and keeps it within 1 to m_max. With m_max 15, "15" stays 15
        // on a step up, "40" drops to 15 on a step down, and text that is not a number becomes 1.
        // setText then reports the change through textChanged.
        auto step = [this](int delta) {
            bool ok = false;
            const qlonglong v0 = m_mem->text().toLongLong(&ok);
            const qlonglong next = std::clamp<qlonglong>(ok ? v0 + delta : 1, 1, qlonglong(m_max));
            m_mem->setText(QString::number(next));
        };
        connect(up, &QToolButton::clicked, this, [step] { step(1); });
        connect(down, &QToolButton::clicked, this, [step] { step(-1); });
        m_loading = false;
    }
    bool Changed() const override { return m_viewChanged || m_largeChanged || m_memChanged; }
    std::string HelpTopic() const override { return "FM/options.htm#settings"; }
    // Checks the memory limit before anything is written. On a refusal the page has saved nothing
    // and its flags stay set, so the user can correct the number and apply again.
    bool Apply(bool&) override {
        if (m_memChanged && m_memOn->isChecked()) {
            const QString text = m_mem->text();
            // Accepts plain decimal digits only. toULongLong alone would let surrounding spaces
            // through.
            bool digits = !text.isEmpty();
            for (const QChar c : text)
                digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
            const qulonglong value = digits ? text.toULongLong() : 0;
            // The largest value is 2^30, or 1073741824, which has ten digits and fits the uint32_t
            // it is stored in. The length test also refuses longer strings with leading zeros,
            // such as "00000000004".
            if (!digits || text.size() > 10 || value > (1ull << 30)) {
                QMessageBox::critical(this, QStringLiteral("Velmora"),
                                      ToQ(SystemErrorText(uint32_t(E_INVALIDARG))));
                return false;
            }
            (void)m_shared.WriteMemLimit(uint32_t(value));
        } else if (m_memChanged) {
            (void)m_shared.WriteMemLimit(kSettingUndefined);
        }
        if (m_viewChanged) {
            // Builds the whole struct from the boxes, so a new view option needs a box or an
            // assignment here, or a save would store its default.
            ViewOptions v;
            v.showDots = m_boxes[0]->isChecked();
            v.showRealFileIcons = m_boxes[1]->isChecked();
            v.fullRow = m_boxes[2]->isChecked();
            v.showGrid = m_boxes[3]->isChecked();
            v.singleClick = m_boxes[4]->isChecked();
            v.alternativeSelection = m_boxes[5]->isChecked();
            v.showSystemMenu = m_boxes[6]->isChecked();
            (void)m_fm.SaveViewOptions(v);
        }
        if (m_largeChanged)
            (void)m_shared.WriteLargePages(m_boxes[7]->isChecked());
        // Cleared only once the limit has passed the check.
        m_viewChanged = m_largeChanged = m_memChanged = false;
        return true;
    }

  private:
    FmSettings& m_fm;
    SharedSettings& m_shared;
    std::vector<QCheckBox*> m_boxes;
    QCheckBox* m_memOn = nullptr;
    QLineEdit* m_mem = nullptr;
    // In GB; read by the step handler on each click, so it has to be a member and not a local of
    // the constructor.
    uint64_t m_max = 64;
    bool m_viewChanged = false, m_largeChanged = false, m_memChanged = false;
};

// Language page.
class LanguagePage final : public OptionsPage {
  public:
    // Combo index i stands for m_data.entries[i]. The info text and Apply both rely on that, so
    // the combo must not be sorted or filtered on its own.
    LanguagePage(SharedSettings& shared, const std::string& langFolder, QWidget* parent)
        : OptionsPage(parent), m_shared(shared) {
        setObjectName(QStringLiteral("page2101"));
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(new QLabel(T(2102, "Language:"), this));
        m_combo = new QComboBox(this);
        m_combo->setObjectName(QStringLiteral("combo100"));
        layout->addWidget(m_combo);
        m_info = new QPlainTextEdit(this);
        m_info->setObjectName(QStringLiteral("text101"));
        m_info->setReadOnly(true);
        layout->addWidget(m_info, 1);
        // The POSIX order of precedence for the message language: LC_ALL, then LC_MESSAGES, then
        // LANG. A variable that is set but empty counts as not set, and with none of them the
        // locale is an empty string.
        const char* locale = std::getenv("LC_ALL");
        if (!locale || !*locale)
            locale = std::getenv("LC_MESSAGES");
        if (!locale || !*locale)
            locale = std::getenv("LANG");
        m_data = BuildLangPageData(langFolder, LangCurrentName(),
                                   SystemCodesForLocale(locale ? locale : ""));
        for (const LangPageEntry& e : m_data.entries) m_combo->addItem(ToQ(e.ListText()));
        m_combo->setCurrentIndex(int(m_data.selected));
        // Set by hand for the first selection, since the handler that keeps the info text in step
        // is connected only below.
        m_info->setPlainText(ToQ(LangPageInfoText(m_data, m_data.selected)));
        connect(m_combo, &QComboBox::currentIndexChanged, this, [this](int i) {
            // The index is -1 when the combo has no current entry; converted to size_t it would
            // become a huge index.
            if (i >= 0)
                m_info->setPlainText(ToQ(LangPageInfoText(m_data, size_t(i))));
            Mark(m_changed);
        });
        m_loading = false;
    }
    bool Changed() const override { return m_changed; }
    std::string HelpTopic() const override { return "fm/options.htm#language"; }
    bool Apply(bool& languageChanged) override {
        if (!m_changed)
            return true;
        const int i = m_combo->currentIndex();
        // With no entry selected nothing is written, and languageChanged keeps its value.
        if (i >= 0 && size_t(i) < m_data.entries.size()) {
            (void)m_shared.WriteLang(m_data.entries[size_t(i)].name);
            // The name is written first because LangReload is not given one. Qt's own translations
            // are installed after it, so that they follow the newly loaded language.
            LangReload();
            (void)InstallQtTranslations();
            // Only ever set to true here. It lets the dialog tell its listeners that texts already
            // on screen are out of date.
            languageChanged = true;
        }
        m_changed = false;
        return true;
    }

  private:
    SharedSettings& m_shared;
    LangPageData m_data;
    QComboBox* m_combo = nullptr;
    QPlainTextEdit* m_info = nullptr;
    bool m_changed = false;
};

}  // namespace

// Uses m_deps throughout, as the parameter has been moved from. The pages are built first, then
// the button box, then the handlers that connect the two.
OptionsDialog::OptionsDialog(OptionsDeps deps, QWidget* parent)
    : QDialog(parent), m_deps(std::move(deps)) {
    setObjectName(QStringLiteral("dialog2100"));
    setWindowTitle(T(2100, "Options"));
    auto* layout = new QVBoxLayout(this);
    m_tabs = new QTabWidget(this);
    layout->addWidget(m_tabs);
    // A null pointer in the dependencies selects the shared default store; a caller can pass its
    // own instead.
    FmSettings& fm = m_deps.fm ? *m_deps.fm : FmSettings::Default();
    SharedSettings& shared = m_deps.shared ? *m_deps.shared : SharedSettings::Default();
    struct Tab {
        OptionsPage* page;
        uint32_t id;
        const char* caption;
    };
    // The order here is the order of the tabs and also that in which Apply saves the pages. The
    // tab widget is their parent and deletes them.
    const Tab tabs[] = {
        {new SystemPage(m_deps, m_tabs), 2200, "System"},
        {new ProductPage(shared, m_deps, m_tabs), 2300, "Tarnel"},
        {new FoldersPage(shared, m_tabs), 2400, "Folders"},
        {new EditorPage(fm, m_tabs), 2103, "Editor"},
        {new SettingsPage(fm, shared, m_deps.ramBytes, m_tabs), 2500, "Settings"},
        {new LanguagePage(shared, m_deps.langFolder, m_tabs), 2101, "Language"},
    };
    // Adds page and tab in the same step, so index i means the same page in m_pages and in m_tabs.
    // Apply and the Help button depend on it.
    for (const Tab& t : tabs) {
        const UString fileText = LangFileText(t.id);
        m_tabs->addTab(t.page, fileText.empty() ? QString::fromUtf8(t.caption) : ToQ(fileText));
        m_pages.push_back(t.page);
        // UpdateApplyButton uses m_buttons, which is created after this loop, so no page may be
        // changed in between. Signals sent while a page was being constructed came before this
        // connection and are not received.
        connect(t.page, &OptionsPage::ChangedSignal, this, [this] { UpdateApplyButton(); });
    }
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel |
                                         QDialogButtonBox::Apply | QDialogButtonBox::Help,
                                     this);
    layout->addWidget(m_buttons);
    m_buttons->button(QDialogButtonBox::Apply)->setEnabled(false);
    // OK closes the dialog only if every changed page was accepted; otherwise it stays open on the
    // page that refused.
    connect(m_buttons, &QDialogButtonBox::accepted, this, [this] {
        if (Apply())
            accept();
    });
    // Cancel only closes the dialog. What an earlier press of Apply has saved stays saved.
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_buttons->button(QDialogButtonBox::Apply), &QPushButton::clicked, this,
            [this] { (void)Apply(); });
    connect(m_buttons, &QDialogButtonBox::helpRequested, this, [this] {
        // Without an openHelp callback the Help button does nothing; otherwise it gets the topic
        // of the visible page.
        if (m_deps.openHelp)
            m_deps.openHelp(m_pages[size_t(m_tabs->currentIndex())]->HelpTopic());
    });
    resize(520, 460);
}

OptionsDialog::~OptionsDialog() = default;

// Saves the changed pages in tab order and stops at the first that refuses; pages saved before it
// stay saved. If nothing has changed it returns true, so OK simply closes the dialog.
bool OptionsDialog::Apply() {
    bool any = false;
    bool languageChanged = false;
    for (size_t i = 0; i < m_pages.size(); i++) {
        OptionsPage* page = m_pages[i];
        if (!page->Changed())
            continue;
        if (!page->Apply(languageChanged)) {
            // Shows the refusing page, as it may not be the tab the user is on.
            m_tabs->setCurrentIndex(int(i));
            UpdateApplyButton();
            return false;
        }
        any = true;
    }
    // Run before the signal, so listeners find the button already in its new state.
    UpdateApplyButton();
    // Sent once for the whole run, after the last page, and not at all if no page had changes.
    if (any)
        emit Applied(languageChanged);
    return true;
}

// Asks the pages each time instead of keeping a count, so the button is also right after a partial
// Apply, when some pages are clean and others still hold changes.
void OptionsDialog::UpdateApplyButton() {
    bool changed = false;
    for (const OptionsPage* p : m_pages) changed = changed || p->Changed();
    m_buttons->button(QDialogButtonBox::Apply)->setEnabled(changed);
}
