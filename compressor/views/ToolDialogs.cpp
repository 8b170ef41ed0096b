/*
 * Turns a set of tool arguments into form fields and reads the fields back into a fresh copy of
 * those arguments. Combo rows stand for values by position or by item data, so the tables and text
 * ids must keep matching orders. In the add dialog the chosen format drives the rest:
 * FormatChanged() refills methods and levels, enables what the format supports and adjusts the
 * archive name, while two handlers keep level and method in step. accept() checks the volume sizes
 * before the dialog closes, and Result() is read after that. Settings whose field is disabled for
 * the format come out as unset.
 */
#include "compressor/views/ToolDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>

#include "compressor/ToolJobs.h"
#include "compressor/ToolTextIds.h"
#include "compressor/views/ToolText.h"
#include "integration/Texts.h"
#include "tools/SplitCombine.h"

namespace {

// `type` is the name handed to FormatForType() and written to the arguments; `shown` is just the
// combo's label, so the two can differ, as `gzip` and `tar.gz` do.
struct FormatRow {
    const char16_t* type;
    const char* shown;
};
// The row number is the index of the format combo, which is how the chosen type is looked up. The
// first row is what the dialog starts with when the arguments name no type, or one that is not
// listed here.
constexpr FormatRow kFormats[] = {{u"zip", "zip"},     {u"tn", "tn"},         {u"tar", "tar"},
                                  {u"gzip", "tar.gz"}, {u"bzip2", "tar.bz2"}, {u"xz", "tar.xz"},
                                  {u"zstd", "tar.zst"}};
// Must stay ascending, because the search for the nearest level takes the last one that is not
// above the wanted level. Entry i is labelled with the text LevelStore + i, and the loop in
// FormatChanged() counts to 6, so a new level needs changes there too.
constexpr int kLevels[] = {0, 1, 3, 5, 7, 9};
// Shared with the Split dialog of the file manager.
constexpr uint32_t kTxtSplitSizes = 6312;
// Shown by accept() when the typed sizes do not parse.
constexpr uint32_t kTxtBadVolumeSize = 6314;

// The volume sizes typed or chosen; an empty text is a single file.
bool VolumeSizesOf(const QString& text, VolumeSizeList& sizes) {
    // Cleared first, so an empty text gives true with no sizes, whatever the caller's list held
    // before.
    sizes.clear();
    const QString t = text.trimmed();
    return t.isEmpty() || ParseVolumeSizes(FromQ(t), sizes);
}

// Puts the field and a button into one widget that fills a single form row. The layout makes
// `field` a child of the new row, so the row deletes it, and `parent` owns the row.
QWidget* WithBrowse(QWidget* field, QWidget* parent, std::function<void()> browse) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(field, 1);
    auto* button = new QPushButton(T(ToolTextId::Browse), row);
    button->setObjectName(QStringLiteral("browse"));
    // The path gets the room; the button is as wide as its text needs.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    button->setFixedWidth(button->fontMetrics().horizontalAdvance(button->text()) + 24);
    // `row` is the context object: the connection ends when the row is destroyed, before the
    // callback could reach a dialog that is gone.
    QObject::connect(button, &QPushButton::clicked, row, browse);
    h->addWidget(button);
    return row;
}

QDialogButtonBox* Buttons(QDialog* d) {
    auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    // QDialog::accept is virtual, so OK in the add dialog arrives at AddDialog::accept() and its
    // check of the volume sizes.
    QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return b;
}

}  // namespace

// The order matters: FormatChanged() uses the method, level, password, encryption and name
// encryption fields, so they must exist before its first call. The member pointers have no value
// until they are assigned here.
AddDialog::AddDialog(const ToolArgs& args, const UString& archive, QWidget* parent)
    : QDialog(parent), m_args(args) {
    setObjectName(QStringLiteral("addDialog"));
    setMinimumWidth(fontMetrics().averageCharWidth() * 80);
    setWindowTitle(T(ToolTextId::AddTitle));
    auto* form = new QFormLayout(this);
    m_archive = new QLineEdit(ToQ(archive), this);
    m_archive->setObjectName(QStringLiteral("archive"));
    form->addRow(T(ToolTextId::Archive), WithBrowse(m_archive, this, [this] {
                     const QString f = QFileDialog::getSaveFileName(this, T(ToolTextId::AddTitle),
                                                                    m_archive->text());
                     if (!f.isEmpty())
                         m_archive->setText(f);
                 }));
    m_format = new QComboBox(this);
    m_format->setObjectName(QStringLiteral("format"));
    for (const FormatRow& f : kFormats) m_format->addItem(QString::fromLatin1(f.shown));
    ArchiveFormatChoice choice;
    if (!args.type.empty()) {
        for (int i = 0; i < int(std::size(kFormats)); i++)
            if (FormatForType(args.type, choice) && FormatForType(kFormats[i].type, choice) &&
                EqualNoCaseU(kFormats[i].type, args.type))
                m_format->setCurrentIndex(i);
    }
    form->addRow(T(ToolTextId::Format), m_format);
    m_level = new QComboBox(this);
    m_level->setObjectName(QStringLiteral("level"));
    form->addRow(T(ToolTextId::Level), m_level);
    m_method = new QComboBox(this);
    m_method->setObjectName(QStringLiteral("method"));
    form->addRow(T(ToolTextId::Method), m_method);
    m_password = new QLineEdit(this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(T(ToolTextId::EnterPassword), m_password);
    m_show = new QCheckBox(T(ToolTextId::ShowPassword), this);
    m_show->setObjectName(QStringLiteral("showPassword"));
    connect(m_show, &QCheckBox::toggled, this, [this](bool on) {
        m_password->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    });
    form->addRow(QString(), m_show);
    m_encryption = new QComboBox(this);
    m_encryption->setObjectName(QStringLiteral("encryption"));
    // The item data is the value that Result() passes on; the visible text is only a label.
    m_encryption->addItem(QStringLiteral("AES-256"), QStringLiteral("aes256"));
    m_encryption->addItem(QStringLiteral("ZipCrypto"), QStringLiteral("zipcrypto"));
    form->addRow(T(ToolTextId::EncryptionMethod), m_encryption);
    // The header with the names can be encrypted in tn archives, and only with a password.
    m_encryptNames = new QCheckBox(T(ToolTextId::EncryptNames), this);
    m_encryptNames->setObjectName(QStringLiteral("encryptNames"));
    // The setting has three states; both 0 and -1 (not set) start unchecked.
    m_encryptNames->setChecked(args.encryptNames == 1);
    form->addRow(QString(), m_encryptNames);
    connect(m_password, &QLineEdit::textChanged, this, [this] { EncryptNamesAllowed(); });
    m_updateMode = new QComboBox(this);
    m_updateMode->setObjectName(QStringLiteral("updateMode"));
    // The texts have consecutive ids, and the row number itself is the mode stored in the
    // arguments. The path mode below works the same way, so reordering the texts would change what
    // a row means.
    for (uint32_t i = 0; i < 4; i++) m_updateMode->addItem(T(ToolTextId::UpdateAddReplace + i));
    m_updateMode->setCurrentIndex(args.updateMode);
    form->addRow(T(ToolTextId::UpdateMode), m_updateMode);
    m_addPathMode = new QComboBox(this);
    m_addPathMode->setObjectName(QStringLiteral("addPathMode"));
    for (uint32_t i = 0; i < 3; i++) m_addPathMode->addItem(T(ToolTextId::AddPathRelative + i));
    m_addPathMode->setCurrentIndex(args.addPathMode);
    form->addRow(T(ToolTextId::PathMode), m_addPathMode);
    m_volumes = new QComboBox(this);
    m_volumes->setObjectName(QStringLiteral("volumes"));
    m_volumes->setEditable(true);
    m_volumes->addItem(QString());  // one file, no volumes
    for (const UString& preset : VolumeSizePresets()) m_volumes->addItem(ToQ(preset));
    QString given;
    // Joins the given sizes with spaces into text that VolumeSizesOf() parses again, so sizes 1000
    // and 500 show as `1000 500`. Without any, the text stays empty and means a single file.
    for (uint64_t size : args.volumeSizes)
        given += (given.isEmpty() ? QString() : QStringLiteral(" ")) + QString::number(size);
    m_volumes->setCurrentText(given);
    form->addRow(T(kTxtSplitSizes), m_volumes);
    m_deleteAfter = new QCheckBox(T(ToolTextId::DeleteAfter), this);
    m_deleteAfter->setObjectName(QStringLiteral("deleteAfter"));
    m_deleteAfter->setChecked(args.deleteAfter);
    form->addRow(QString(), m_deleteAfter);
    form->addRow(Buttons(this));
    connect(m_format, &QComboBox::currentIndexChanged, this, [this] { FormatChanged(); });
    // The initial format was selected before the signal was connected, so the dependent fields are
    // filled by this explicit call.
    FormatChanged();
    // Store is a level and a method at once: choosing one chooses the other.
    connect(m_level, &QComboBox::currentIndexChanged, this, [this] {
        // The row is -1 when the format has no store method, and then level 0 leaves the method
        // alone. Going from level 0 to 5 while Store is selected moves the method to row 0, the
        // format's default.
        const int store = m_method->findText(StoreMethod());
        if (m_level->currentData().toInt() == 0 && store >= 0)
            m_method->setCurrentIndex(store);
        else if (m_level->currentData().toInt() > 0 && m_method->currentIndex() == store)
            m_method->setCurrentIndex(0);
    });
    connect(m_method, &QComboBox::currentIndexChanged, this, [this] {
        const bool storing = !StoreMethod().isEmpty() && m_method->currentText() == StoreMethod();
        // The two handlers trigger each other, but this settles: selecting the row that is already
        // current emits no signal. Leaving Store while the level is 0 falls back to level 5.
        const int storeLevel = m_level->findData(0);
        if (storing && storeLevel >= 0)
            m_level->setCurrentIndex(storeLevel);
        else if (!storing && m_level->currentData().toInt() == 0)
            m_level->setCurrentIndex(m_level->findData(5));
    });
}

// Searches the filled method combo rather than the format, so the answer is valid only after
// FormatChanged() has added the methods.
QString AddDialog::StoreMethod() const {
    for (int i = 0; i < m_method->count(); i++) {
        const QString m = m_method->itemText(i);
        if (m == QStringLiteral("Store") || m == QStringLiteral("Copy"))
            return m;
    }
    return QString();
}

// Rebuilds everything that depends on the format. Signals of the method and level combos are
// blocked meanwhile, since clearing and refilling them would run the handlers on half-filled
// lists; the code therefore brings level and method into agreement itself.
void AddDialog::FormatChanged() {
    ArchiveFormatChoice choice;
    (void)FormatForType(kFormats[m_format->currentIndex()].type, choice);
    // The format's methods (its default first; the one given on the command line when the
    // format has it) and its levels: Store only where the format stores, none for tar.
    const QSignalBlocker blockMethod(m_method), blockLevel(m_level);
    // What the user chose carries over; a combo the format did not let them change does not.
    const QString method = m_method->isEnabled() && m_method->count() ? m_method->currentText()
                           : m_method->count()                        ? QString()
                                                                      : ToQ(m_args.method);
    // Read before the combo is cleared. On the first call the combo is empty, so the level of the
    // arguments counts, or 5 when that is negative. After plain tar, whose level combo is
    // disabled, the same fallback applies.
    const int level = m_level->isEnabled() && m_level->count()
                          ? m_level->currentData().toInt()
                          : (m_args.level >= 0 ? m_args.level : 5);
    m_method->clear();
    for (const UString& m : FormatMethods(choice.format, choice.streamFormat))
        m_method->addItem(ToQ(m));
    UString given;
    // When the format does not know the method, the combo stays on its first row, the default.
    if (FindFormatMethod(choice.format, choice.streamFormat, FromQ(method), given))
        m_method->setCurrentText(ToQ(given));
    m_method->setEnabled(m_method->count() > 1);
    // Plain tar without a stream format is the one case that does not compress; `tar.gz` and its
    // like have a stream format.
    const bool compresses = choice.format != u"tar" || !choice.streamFormat.empty();
    // A lone Store or Copy method is no choice, so it does not count here.
    const bool stores = !StoreMethod().isEmpty() && m_method->count() > 1;
    m_level->clear();
    for (int i = 0; i < 6; i++)
        if (kLevels[i] > 0 ? compresses : stores || !compresses)
            m_level->addItem(T(ToolTextId::LevelStore + uint32_t(i)), kLevels[i]);
    // The nearest level the format has, and store when that is its method.
    int row = 0;
    // Takes the highest offered level that does not exceed the wanted one: 4 selects level 3. If
    // even the lowest is above it, as with 0 where storing is not offered, row 0 stays.
    for (int i = 0; i < m_level->count(); i++)
        if (m_level->itemData(i).toInt() <= level)
            row = i;
    // Whenever `stores` is true, row 0 is level 0, because that level is added first.
    if (stores && m_method->currentText() == StoreMethod())
        row = 0;
    m_level->setCurrentIndex(row);
    // The other direction: a level of 0 that was carried over selects the store method as well.
    if (stores && m_level->currentData().toInt() == 0)
        m_method->setCurrentText(StoreMethod());
    m_level->setEnabled(compresses);
    m_password->setEnabled(choice.canEncrypt);
    m_encryption->setEnabled(choice.canEncrypt && choice.format == u"zip");
    EncryptNamesAllowed();
    // The archive name follows the format's extension.
    QString name = m_archive->text();
    // Strips at most one known extension, ignoring case, and then appends the new one. If the
    // extensions are `.zip` and `.tar`, `a.zip` becomes `a.tar`, while a name with no known ending
    // just gets the new one added.
    for (const FormatRow& f : kFormats) {
        ArchiveFormatChoice other;
        (void)FormatForType(f.type, other);
        const QString ext = ToQ(other.extension);
        if (name.endsWith(ext, Qt::CaseInsensitive)) {
            name.chop(ext.size());
            break;
        }
    }
    m_archive->setText(name + ToQ(choice.extension));
}

void AddDialog::EncryptNamesAllowed() {
    ArchiveFormatChoice choice;
    (void)FormatForType(kFormats[m_format->currentIndex()].type, choice);
    // Runs on a change of format and on each edit of the password. Only the enabled state changes,
    // so the check mark survives a switch to another format and back.
    m_encryptNames->setEnabled(choice.format == u"tn" && !m_password->text().isEmpty());
}

// Starts from the original arguments, so settings without a field pass through unchanged. The
// incoming `paths` must not contain the archive any more, or it would be listed twice.
ToolArgs AddDialog::Result() const {
    ToolArgs a = m_args;
    a.type = kFormats[m_format->currentIndex()].type;
    // -1 marks the level as not set, and an empty method does the same below for a format that
    // offers no choice.
    a.level = m_level->isEnabled() ? m_level->currentData().toInt() : -1;
    a.method = m_method->isEnabled() ? FromQ(m_method->currentText()) : UString();
    if (!a.method.empty() && m_method->currentText() == StoreMethod())
        a.level = 0;
    a.noArchiveName = false;
    a.addExtension = false;
    a.paths.insert(a.paths.begin(), FromQ(m_archive->text()));
    // A password typed earlier stays in the field when a format without encryption is chosen;
    // checking the enabled state keeps it out of the result.
    a.passwordGiven = m_password->isEnabled() && !m_password->text().isEmpty();
    a.password = a.passwordGiven ? FromQ(m_password->text()) : UString();
    a.encryption = a.passwordGiven && m_encryption->isEnabled()
                       ? FromQ(m_encryption->currentData().toString())
                       : UString();
    a.encryptNames = m_encryptNames->isEnabled() ? (m_encryptNames->isChecked() ? 1 : 0) : -1;
    a.deleteAfter = m_deleteAfter->isChecked();
    a.updateMode = m_updateMode->currentIndex();
    a.addPathMode = m_addPathMode->currentIndex();
    VolumeSizeList sizes;
    // An empty text assigns an empty list, which also removes sizes given on the command line.
    if (VolumeSizesOf(m_volumes->currentText(), sizes))
        a.volumeSizes.assign(sizes.begin(), sizes.end());
    return a;
}

// Returning without the base call keeps the dialog open, with the focus on the sizes to correct.
void AddDialog::accept() {
    VolumeSizeList sizes;
    if (!VolumeSizesOf(m_volumes->currentText(), sizes)) {
        QMessageBox::critical(this, QStringLiteral("Tarnel"), T(kTxtBadVolumeSize));
        m_volumes->setFocus();
        return;
    }
    QDialog::accept();
}

ExtractDialog::ExtractDialog(const ToolArgs& args, const std::vector<UString>& history,
                             QWidget* parent)
    : QDialog(parent), m_args(args) {
    setObjectName(QStringLiteral("extractDialog"));
    setMinimumWidth(fontMetrics().averageCharWidth() * 80);
    setWindowTitle(T(ToolTextId::ExtractTitle));
    auto* form = new QFormLayout(this);
    m_folder = new QComboBox(this);
    m_folder->setObjectName(QStringLiteral("outputFolder"));
    m_folder->setEditable(true);
    // Text typed and confirmed with Enter is not added to the list, and the fixed minimum length
    // below keeps long history paths from widening the dialog.
    m_folder->setInsertPolicy(QComboBox::NoInsert);
    m_folder->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_folder->setMinimumContentsLength(40);
    for (const UString& h : history) m_folder->addItem(ToQ(h));
    // Must follow the history items: adding the first item to an empty combo makes it the current
    // text, which would replace the proposed folder.
    m_folder->setEditText(ToQ(args.outputFolder));
    form->addRow(T(ToolTextId::ExtractTo), WithBrowse(m_folder, this, [this] {
                     const QString f = QFileDialog::getExistingDirectory(
                         this, T(ToolTextId::ExtractTitle), m_folder->currentText());
                     // An empty result means the file dialog was cancelled, so the folder already
                     // entered stays.
                     if (!f.isEmpty())
                         m_folder->setEditText(f + QLatin1Char('/'));
                 }));
    m_pathMode = new QComboBox(this);
    m_pathMode->setObjectName(QStringLiteral("pathMode"));
    for (uint32_t i = 0; i < 4; i++) m_pathMode->addItem(T(ToolTextId::PathFull + i));
    m_pathMode->setCurrentIndex(args.pathMode);
    form->addRow(T(ToolTextId::PathMode), m_pathMode);
    m_overwrite = new QComboBox(this);
    m_overwrite->setObjectName(QStringLiteral("overwriteMode"));
    for (uint32_t i = 0; i < 5; i++) m_overwrite->addItem(T(ToolTextId::OverwriteAsk + i));
    m_overwrite->setCurrentIndex(args.overwriteMode);
    form->addRow(T(ToolTextId::OverwriteMode), m_overwrite);
    m_eliminate = new QCheckBox(T(ToolTextId::EliminateRoot), this);
    m_eliminate->setObjectName(QStringLiteral("eliminate"));
    m_eliminate->setChecked(args.eliminateDuplicates);
    form->addRow(QString(), m_eliminate);
    m_password = new QLineEdit(ToQ(args.password), this);
    m_password->setObjectName(QStringLiteral("password"));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(T(ToolTextId::EnterPassword), m_password);
    m_show = new QCheckBox(T(ToolTextId::ShowPassword), this);
    m_show->setObjectName(QStringLiteral("showPassword"));
    connect(m_show, &QCheckBox::toggled, this, [this](bool on) {
        m_password->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password);
    });
    form->addRow(QString(), m_show);
    form->addRow(Buttons(this));
}

// The path and overwrite modes are row numbers, matching the order in which the constructor added
// their texts.
ToolArgs ExtractDialog::Result() const {
    ToolArgs a = m_args;
    a.outputFolder = FromQ(m_folder->currentText());
    a.pathMode = m_pathMode->currentIndex();
    a.overwriteMode = m_overwrite->currentIndex();
    a.eliminateDuplicates = m_eliminate->isChecked();
    if (!m_password->text().isEmpty()) {
        a.passwordGiven = true;
        a.password = FromQ(m_password->text());
    }
    return a;
}
