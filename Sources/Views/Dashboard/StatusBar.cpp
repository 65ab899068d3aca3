/*
 * Builds a row of four plain-text labels once, then rewrites the changing ones in place on
 * refresh. A text is set only when it differs from the one shown, so repeating the same reading
 * does not disturb the layout.
 */
#include "StatusBar.h"

#include "ThemeEnv.h"
#include "TileTexts.h"
#include "Tone.h"
#include "Typography.h"

#include <QHBoxLayout>
#include <QLabel>

StatusBar::StatusBar(QWidget* parent) : QWidget(parent)
{
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(16, 6, 16, 6);
    h->setSpacing(14);
    const QFont f = Typography::font({11, QFont::Normal, ThemeEnv::of(this)->fontDesign()});
    auto make = [&] {
        auto* l = new QLabel(this);
        l->setTextFormat(Qt::PlainText);
        l->setFont(f);
        applyTone(l, NamedColor::secondaryLabel);
        return l;
    };
    interval_ = make();
    self_ = make();
    unreadable_ = make();
    unreadable_->setToolTip(ThemeEnv::plainToolTip(TileTexts::kUnreadableHelp));
    unreadable_->hide();
    hint_ = make();
    hint_->setText(TileTexts::kDragHint);
    h->addWidget(interval_);
    h->addWidget(self_);
    h->addWidget(unreadable_);
    // The stretch takes the spare width and pushes the drag hint to the right edge.
    h->addStretch(1);
    h->addWidget(hint_);
}

void StatusBar::refresh(double interval, const ProcessSnapshot& processes)
{
    auto set = [](QLabel* l, const QString& t) {
        if (l->text() != t)
            l->setText(t);
    };
    set(interval_, TileTexts::updatingEvery(interval));
    // The program's own use changes with every reading. Held at the size its
    // text needs, a text of the same width repaints the label alone instead
    // of laying the window out again.
    if (const QString self = TileTexts::selfUse(processes); self_->text() != self) {
        self_->setText(self);
        const QSize want = self_->sizeHint();
        // setFixedSize sets the minimum and the maximum together, so both are compared and the
        // call is skipped while the size is unchanged.
        if (self_->minimumSize() != want || self_->maximumSize() != want)
            self_->setFixedSize(want);
    }
    const auto note = TileTexts::unreadableNote(processes);
    if (note)
        set(unreadable_, *note);
    // Without a note the label keeps its old text but is hidden, which frees its place in the row.
    unreadable_->setVisible(note.has_value());
}
