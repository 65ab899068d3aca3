/*
 * Formats times and byte counts for the panes, and builds two small widgets that pair a symbol
 * with text. Both widgets work alike: set() stores what is to be shown and calls refresh(), which
 * resolves the colour against the current theme and draws the symbol again. A palette change runs
 * refresh() again from the stored values, so callers need not repeat set().
 */
#include "ToolkitUi.h"

#include "SymbolIcon.h"
#include "Symbols.h"
#include "ThemeEnv.h"
#include "TileLabel.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLocale>
#include <QRegularExpression>

#include <climits>
#include <cmath>

namespace ToolkitUi {

QString timeOfDay(const QDateTime& t)
{
    const QLocale loc;
    // The zone is cut from the pattern, not from the finished text: "HH:mm:ss tttt" becomes
    // "HH:mm:ss". The later trim covers a pattern that starts with the zone.
    QString f = loc.timeFormat(QLocale::LongFormat);
    // Drop the zone ("t" to "tttt") and the blank before it.
    static const QRegularExpression zone(QStringLiteral("\\s*\\bt{1,4}\\b"));
    f.remove(zone);
    return loc.toString(t.time(), f.trimmed());
}

std::int64_t clampBytes(double bytes)
{
    // NaN fails the comparison and gives 0, as does minus infinity; plus infinity gives the
    // maximum.
    if (!std::isfinite(bytes))
        return bytes > 0 ? INT64_MAX : 0;
    // As a double this literal rounds up to 2^63, one past INT64_MAX, so >= is needed: casting
    // 2^63 itself would be undefined.
    if (bytes >= 9223372036854775807.0)
        return INT64_MAX;
    if (bytes <= 0)
        return 0;
    return std::int64_t(bytes);
}

} // namespace ToolkitUi

ToolkitNotice::ToolkitNotice(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setTextFormat(Qt::PlainText);
    text_ = new QLabel(this);
    // Markup characters in a message are shown as they are, not interpreted.
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addWidget(text_, 1);
}

void ToolkitNotice::set(const QString& symbol, const QString& text, const ThemeColor& color, double px,
                        QFont::Weight weight)
{
    symbol_ = symbol;
    tone_ = color;
    // A level left from an earlier call would win over the new colour in refresh().
    level_.reset();
    px_ = px;
    text_->setFont(TileLabel::font(FontDesign::standard, px, weight));
    text_->setText(text);
    text_->setVisible(!text.isEmpty());
    refresh();
}

void ToolkitNotice::set(const QString& symbol, const QString& text, NamedColor level, double px, QFont::Weight weight)
{
    set(symbol, text, namedColor(level), px, weight);
    // Set only after the call above, which clears it. The second refresh() then colours by level,
    // and later ones look the level up afresh.
    level_ = level;
    refresh();
}

QString ToolkitNotice::text() const { return text_->text(); }

void ToolkitNotice::refresh()
{
    color_ = level_ ? ThemeEnv::text(this, *level_) : ThemeEnv::resolve(this, tone_);
    const double box = Symbols::boxForFont(px_);
    icon_->setPixmap(symbolIcon(symbol_, px_, color_).pixmap(QSize(int(std::ceil(box)), int(std::ceil(box)))));
    QPalette p = text_->palette();
    p.setColor(QPalette::WindowText, color_);
    text_->setPalette(p);
}

void ToolkitNotice::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    // Without a symbol, as before the first set(), nothing is redrawn.
    if (e->type() == QEvent::ApplicationPaletteChange && !symbol_.isEmpty())
        refresh();
}

ToolkitEmptyState::ToolkitEmptyState(QWidget* parent) : QWidget(parent)
{
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(24, 24, 24, 24);
    col->setSpacing(8);
    col->addStretch(1);
    icon_ = new QLabel(this);
    icon_->setAlignment(Qt::AlignCenter);
    col->addWidget(icon_);
    title_ = TileLabel::plain(QString(), ToolkitUi::kHeadline, this, NamedColor::secondaryLabel, QFont::DemiBold);
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);
    col->addWidget(title_);
    text_ = TileLabel::plain(QString(), ToolkitUi::kCallout, this, NamedColor::secondaryLabel);
    text_->setAlignment(Qt::AlignCenter);
    text_->setWordWrap(true);
    text_->setMaximumWidth(kTextWidth);
    col->addWidget(text_, 0, Qt::AlignHCenter);
    // Twice the stretch above, so the block sits over the middle: of 300 spare pixels, 100 go
    // above and 200 below.
    col->addStretch(2);
}

void ToolkitEmptyState::set(const QString& symbol, const QString& title, const QString& text)
{
    // Repeated calls with the same content cost no new pixmap or layout.
    if (symbol == symbol_ && title == title_->text() && text == text_->text())
        return;
    symbol_ = symbol;
    title_->setText(title);
    text_->setText(text);
    text_->setVisible(!text.isEmpty());
    refresh();
}

QString ToolkitEmptyState::title() const { return title_->text(); }

QString ToolkitEmptyState::text() const { return text_->text(); }

void ToolkitEmptyState::refresh()
{
    const QColor tone = ThemeEnv::resolve(this, namedColor(NamedColor::secondaryLabel));
    const double box = Symbols::boxForFont(kSymbolPx);
    icon_->setPixmap(symbolIcon(symbol_, kSymbolPx, tone).pixmap(QSize(int(std::ceil(box)), int(std::ceil(box)))));
}

void ToolkitEmptyState::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if ((e->type() == QEvent::ApplicationPaletteChange || e->type() == QEvent::PaletteChange) && !symbol_.isEmpty())
        refresh();
}
