#include "panel/views/ItemDelegates.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QStyle>
#include <algorithm>

namespace {

bool IsBreak(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('.') || c == QLatin1Char('-') ||
           c == QLatin1Char('_');
}

// Length of the longest beginning of `text` no wider than `width`; a surrogate pair is
// never split. Widths grow with the length, so a binary search finds it.
qsizetype FittingLength(const QString& text, const QFontMetrics& metrics, int width) {
    qsizetype low = 0;
    qsizetype high = text.size();
    while (low < high) {
        const qsizetype mid = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text.left(mid)) <= width)
            low = mid;
        else
            high = mid - 1;
    }
    if (low > 0 && low < text.size() && text[low].isLowSurrogate())
        low--;
    return low;
}

}  // namespace

QStringList IconNameLines(const QString& name, const QFontMetrics& metrics, int width) {
    if (width <= 0 || metrics.horizontalAdvance(name) <= width)
        return {name};
    const qsizetype fit = FittingLength(name, metrics, width);
    // The last break that keeps at least half of what fits; a break near the start would
    // leave most of the name to the elided line.
    qsizetype cut = fit;
    for (qsizetype i = fit; i > 0 && i * 2 >= fit; i--) {
        if (IsBreak(name[i - 1])) {
            cut = i;
            break;
        }
    }
    cut = std::max<qsizetype>(cut, name[0].isHighSurrogate() && name.size() > 1 ? 2 : 1);
    return {name.left(cut), metrics.elidedText(name.mid(cut), Qt::ElideMiddle, width)};
}

void PanelItemDelegate::initStyleOption(QStyleOptionViewItem* option,
                                        const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The view marks its current item only while it has the keyboard focus, which no
    // widget has while the window is inactive; the window's focus widget is the view that
    // gets the keys again, and that is the view whose frame shows.
    const auto* view = qobject_cast<const QAbstractItemView*>(option->widget);
    if (view && index == view->currentIndex() && view->window()->focusWidget() == view)
        option->state |= QStyle::State_HasFocus;
}

void IconNameDelegate::initStyleOption(QStyleOptionViewItem* option,
                                       const QModelIndex& index) const {
    PanelItemDelegate::initStyleOption(option, index);
    if (m_textWidth <= 0 || !(option->features & QStyleOptionViewItem::HasDisplay))
        return;
    option->text = IconNameLines(option->text, option->fontMetrics, m_textWidth)
                       .join(QChar(QChar::LineSeparator));
    // The lines are final: the style must neither wrap them again nor cut them at the end.
    option->features &= ~QStyleOptionViewItem::WrapText;
    option->textElideMode = Qt::ElideMiddle;
}

QSize IconNameDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    if (m_textWidth <= 0)
        return QStyledItemDelegate::sizeHint(option, index);
    // Every item gets room for two full lines: the view lays all items out by one size.
    QStyleOptionViewItem o(option);
    initStyleOption(&o, index);
    o.text = QStringLiteral("X") + QChar(QChar::LineSeparator) + QStringLiteral("X");
    const QStyle* style = o.widget ? o.widget->style() : QApplication::style();
    QSize size = style->sizeFromContents(QStyle::CT_ItemViewItem, &o, QSize(), o.widget);
    const int sampleWidth = o.fontMetrics.horizontalAdvance(QStringLiteral("X"));
    const int margins = 2 * (style->pixelMetric(QStyle::PM_FocusFrameHMargin, &o, o.widget) + 1);
    if (o.decorationPosition == QStyleOptionViewItem::Top ||
        o.decorationPosition == QStyleOptionViewItem::Bottom)
        size.setWidth(std::max(size.width(), m_textWidth + margins));
    else
        size.setWidth(size.width() - sampleWidth + m_textWidth);
    return size;
}
