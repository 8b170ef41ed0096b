/*
 * Turns typed text or a chosen drop-down entry into a PathEntered signal and leaves the navigation
 * to whoever listens. The owner reports the folder through SetCurrentPath; m_path then holds the
 * last reported path, and the edit field goes back to it on Escape, on a choice and when the list
 * opens. The entries are built afresh in showPopup, so mounts are read at that moment.
 */
#include "panel/views/PathBox.h"

#include <QAbstractItemView>
#include <QFile>
#include <QKeyEvent>
#include <QLineEdit>

#include "folders/FSDrives.h"
#include "folders/RootFolder.h"
#include "fs/PosixPath.h"
#include "integration/TextIds.h"
#include "integration/Texts.h"
#include "panel/views/IconSource.h"
#include "panel/views/QtText.h"

namespace {

constexpr int kPathRole = Qt::UserRole + 1;

std::vector<UString> MountedDrives() {
    std::vector<UString> drives;
    QFile file(QStringLiteral("/proc/self/mountinfo"));
    // Without the mount table the list just has no drives; the popup still opens.
    if (!file.open(QIODevice::ReadOnly))
        return drives;
    const QByteArray text = file.readAll();
    for (const DriveItem& d :
         ParseMountInfo(std::string_view(text.constData(), static_cast<size_t>(text.size()))))
        drives.push_back(d.name);
    return drives;
}

// The icon key of a place entry by its position text.
UString PlaceIconKey(const UString& text) {
    if (text == Texts().Text(TextId::Computer))
        return u"__COMPUTER__";
    if (text == Texts().Text(TextId::Network))
        return u"__NETWORK__";
    return u"__DOCUMENTS__";
}

}  // namespace

// The length check keeps a lone quote as it is; "/a b" in quotes becomes /a b, and a bare pair of
// quotes becomes empty text.
UString StripEnclosingQuotes(const UString& text) {
    if (text.size() >= 2 && text.front() == u'"' && text.back() == u'"')
        return text.substr(1, text.size() - 2);
    return text;
}

PathBox::PathBox(QWidget* parent) : QComboBox(parent) {
    setEditable(true);
    setInsertPolicy(QComboBox::NoInsert);
    setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    setMinimumContentsLength(10);
    setMaxVisibleItems(20);
    connect(this, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        if (m_rebuilding || index < 0)
            return;
        const UString path = FromQ(itemData(index, kPathRole).toString());
        // The combo box has put the indented entry text in the field; the current path replaces it
        // before the signal, since a listener may set a new path.
        lineEdit()->setText(Q(m_path));
        if (!path.empty())
            emit PathEntered(path);
    });
}

void PathBox::SetCurrentPath(const UString& path, std::vector<UString> archivePaths) {
    m_path = path;
    m_archivePaths = std::move(archivePaths);
    m_rebuilding = true;
    clear();
    m_rebuilding = false;
    // Must follow clear(), which also empties the edit field.
    lineEdit()->setText(Q(path));
    setItemIcon(-1, EntryIcon(path));
}

QIcon PathBox::EntryIcon(const UString& entryPath) const {
    UString path = entryPath;
    // Archive paths are kept without the final slash, so "/d/a.zip/" is compared as "/d/a.zip".
    if (!path.empty() && path.back() == u'/')
        path.pop_back();
    for (const UString& a : m_archivePaths) {
        if (a == path)
            return IconSource::Instance().IconForItem(PosixPath::NamePart(path), false);
    }
    return IconSource::Instance().FolderIcon();
}

void PathBox::showPopup() {
    m_rebuilding = true;
    clear();
    const auto entries =
        BuildPathBoxEntries(m_path, MountedDrives(), DocumentsFolderPath(), Texts());
    for (const PathBoxEntry& e : entries) {
        const QString indent(e.indent * 2, QLatin1Char(' '));
        addItem(e.indent == 0 ? IconSource::Instance().IconForKey(PlaceIconKey(e.text))
                              : EntryIcon(e.path),
                indent + Q(e.text), Q(e.path));
        // The visible text is indented, two spaces a level, so the path travels separately in this
        // role.
        setItemData(count() - 1, Q(e.path), kPathRole);
    }
    // Adding to an empty combo box selects its first entry; deselecting clears the field, so the
    // path is written back afterwards.
    setCurrentIndex(-1);
    lineEdit()->setText(Q(m_path));
    m_rebuilding = false;
    QComboBox::showPopup();
}

void PathBox::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        emit PathEntered(StripEnclosingQuotes(FromQ(lineEdit()->text())));
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        lineEdit()->setText(Q(m_path));
        emit Cancelled();
        return;
    }
    QComboBox::keyPressEvent(event);
}
