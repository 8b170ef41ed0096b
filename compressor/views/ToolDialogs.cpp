#include "compressor/views/ToolDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "compressor/ToolJobs.h"
#include "compressor/ToolTextIds.h"
#include "integration/Texts.h"

namespace {

QString T(uint32_t id) {
    const std::u16string s = Texts().Text(id);
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}
QString Q(const UString& s) {
    return QString::fromUtf16(s.data(), qsizetype(s.size()));
}
UString FromQ(const QString& s) {
    return UString(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size()));
}

struct FormatRow {
    const char16_t* type;
    const char* shown;
};
constexpr FormatRow kFormats[] = {{u"zip", "zip"},     {u"tn", "tn"},         {u"tar", "tar"},
                                  {u"gzip", "tar.gz"}, {u"bzip2", "tar.bz2"}, {u"xz", "tar.xz"},
                                  {u"zstd", "tar.zst"}};
constexpr int kLevels[] = {0, 1, 3, 5, 7, 9};

QWidget* WithBrowse(QLineEdit* edit, QWidget* parent, std::function<void()> browse) {
    auto* row = new QWidget(parent);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->addWidget(edit, 1);
    auto* button = new QPushButton(T(ToolTextId::Browse), row);
    button->setObjectName(QStringLiteral("browse"));
    QObject::connect(button, &QPushButton::clicked, row, browse);
    h->addWidget(button);
    return row;
}

QDialogButtonBox* Buttons(QDialog* d) {
    auto* b = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return b;
}

}  // namespace

AddDialog::AddDialog(const ToolArgs& args, const UString& archive, QWidget* parent)
    : QDialog(parent), m_args(args) {
    setObjectName(QStringLiteral("addDialog"));
    setWindowTitle(T(ToolTextId::AddTitle));
    auto* form = new QFormLayout(this);
    m_archive = new QLineEdit(Q(archive), this);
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
    for (int i = 0; i < 6; i++)
        m_level->addItem(T(ToolTextId::LevelStore + uint32_t(i)), kLevels[i]);
    m_level->setCurrentIndex(3);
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
    m_encryption->addItem(QStringLiteral("AES-256"), QStringLiteral("aes256"));
    m_encryption->addItem(QStringLiteral("ZipCrypto"), QStringLiteral("zipcrypto"));
    form->addRow(T(ToolTextId::EncryptionMethod), m_encryption);
    // The header with the names can be encrypted in tn archives, and only with a password.
    m_encryptNames = new QCheckBox(T(ToolTextId::EncryptNames), this);
    m_encryptNames->setObjectName(QStringLiteral("encryptNames"));
    m_encryptNames->setChecked(args.encryptNames == 1);
    form->addRow(QString(), m_encryptNames);
    connect(m_password, &QLineEdit::textChanged, this, [this] { EncryptNamesAllowed(); });
    m_deleteAfter = new QCheckBox(T(ToolTextId::DeleteAfter), this);
    m_deleteAfter->setObjectName(QStringLiteral("deleteAfter"));
    m_deleteAfter->setChecked(args.deleteAfter);
    form->addRow(QString(), m_deleteAfter);
    form->addRow(Buttons(this));
    connect(m_format, &QComboBox::currentIndexChanged, this, [this] { FormatChanged(); });
    FormatChanged();
}

void AddDialog::FormatChanged() {
    ArchiveFormatChoice choice;
    (void)FormatForType(kFormats[m_format->currentIndex()].type, choice);
    m_method->clear();
    if (choice.format == u"zip") {
        m_method->addItem(QStringLiteral("Deflate"));
        m_method->addItem(QStringLiteral("Store"));
    }
    m_method->setEnabled(m_method->count() > 1);
    m_password->setEnabled(choice.canEncrypt);
    m_encryption->setEnabled(choice.canEncrypt && choice.format == u"zip");
    EncryptNamesAllowed();
    // The archive name follows the format's extension.
    QString name = m_archive->text();
    for (const FormatRow& f : kFormats) {
        ArchiveFormatChoice other;
        (void)FormatForType(f.type, other);
        const QString ext = Q(other.extension);
        if (name.endsWith(ext, Qt::CaseInsensitive)) {
            name.chop(ext.size());
            break;
        }
    }
    m_archive->setText(name + Q(choice.extension));
}

void AddDialog::EncryptNamesAllowed() {
    ArchiveFormatChoice choice;
    (void)FormatForType(kFormats[m_format->currentIndex()].type, choice);
    m_encryptNames->setEnabled(choice.format == u"tn" && !m_password->text().isEmpty());
}

ToolArgs AddDialog::Result() const {
    ToolArgs a = m_args;
    a.type = kFormats[m_format->currentIndex()].type;
    a.level = m_level->currentData().toInt();
    if (m_method->currentText() == QStringLiteral("Store"))
        a.level = 0;
    a.noArchiveName = false;
    a.addExtension = false;
    a.paths.insert(a.paths.begin(), FromQ(m_archive->text()));
    a.passwordGiven = m_password->isEnabled() && !m_password->text().isEmpty();
    a.password = a.passwordGiven ? FromQ(m_password->text()) : UString();
    a.encryption = a.passwordGiven && m_encryption->isEnabled()
                       ? FromQ(m_encryption->currentData().toString())
                       : UString();
    a.encryptNames = m_encryptNames->isEnabled() ? (m_encryptNames->isChecked() ? 1 : 0) : -1;
    a.deleteAfter = m_deleteAfter->isChecked();
    return a;
}

ExtractDialog::ExtractDialog(const ToolArgs& args, QWidget* parent)
    : QDialog(parent), m_args(args) {
    setObjectName(QStringLiteral("extractDialog"));
    setWindowTitle(T(ToolTextId::ExtractTitle));
    auto* form = new QFormLayout(this);
    m_folder = new QLineEdit(Q(args.outputFolder), this);
    m_folder->setObjectName(QStringLiteral("outputFolder"));
    form->addRow(T(ToolTextId::ExtractTo), WithBrowse(m_folder, this, [this] {
                     const QString f = QFileDialog::getExistingDirectory(
                         this, T(ToolTextId::ExtractTitle), m_folder->text());
                     if (!f.isEmpty())
                         m_folder->setText(f + QLatin1Char('/'));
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
    m_password = new QLineEdit(Q(args.password), this);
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

ToolArgs ExtractDialog::Result() const {
    ToolArgs a = m_args;
    a.outputFolder = FromQ(m_folder->text());
    a.pathMode = m_pathMode->currentIndex();
    a.overwriteMode = m_overwrite->currentIndex();
    a.eliminateDuplicates = m_eliminate->isChecked();
    if (!m_password->text().isEmpty()) {
        a.passwordGiven = true;
        a.password = FromQ(m_password->text());
    }
    return a;
}
