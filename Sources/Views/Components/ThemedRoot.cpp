/*
 * Paints a themed window's ground, holds one content widget in a layout without margins and floats
 * an overlay above it. A new theme identifier replaces the theme object, then font and palette,
 * then the content; a change signalled by Appearance renews only font and palette and keeps the
 * content. The ground is painted through groundBlocks_ when its drawing answers
 * keptWhereRepainted(), otherwise through background_; applyTheme() empties both.
 */
#include "ThemedRoot.h"

#include "Appearance.h"
#include "ControlPalette.h"
#include "ThemeStyle.h"
#include "Themes.h"

#include <QApplication>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace {
class Overlay final : public QWidget {
public:
    explicit Overlay(ThemedRoot* root) : QWidget(root), root_(root)
    {
        // The overlay is decoration: clicks, hover and wheel go to the
        // content below.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Asked for at each paint, so a theme change needs no call into the overlay; a theme with
        // no overlay drawing leaves the content uncovered.
        DrawingPtr d = root_->theme()->windowOverlay();
        if (!d || d->isEmpty())
            return;
        QPainter p(this);
        cache_.paint(p, *d, rect(), ThemeEnv::drawEnv(this), root_->theme()->id());
    }

private:
    ThemedRoot* root_;
    DrawingCache cache_;
};
} // namespace

ThemedRoot::ThemedRoot(ContentFactory factory, ThemeID theme, QWidget* parent)
    : QWidget(parent), factory_(std::move(factory)), themeID_(theme), theme_(Themes::make(theme))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    ThemeStyle::install();
    // Must exist before rebuild(), which places and raises it without a null check.
    overlay_ = new Overlay(this);
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        applyTheme();
        update();
    });
    // Comes before rebuild() so that the factory's widgets, built as descendants of this root,
    // find the new font and palette.
    applyTheme();
    rebuild();
}

void ThemedRoot::setThemeID(ThemeID id)
{
    if (themeID_ == id)
        return;
    themeID_ = id;
    theme_ = Themes::make(id);
    applyTheme();
    rebuild();
}

void ThemedRoot::applyTheme()
{
    const DrawEnv env = ThemeEnv::drawEnv(this);
    setFont(Typography::font({13, QFont::Normal, theme_->fontDesign()}));
    // Every control inside takes the theme's surfaces and text.
    setPalette(ControlPalette::make(*theme_, env.scheme, QApplication::palette()));
    background_.clear();
    groundBlocks_.clear();
    Q_EMIT paletteApplied(palette());
}

void ThemedRoot::dress(QWidget* window) const
{
    window->setPalette(palette());
    window->setFont(font());
}

// The old content is deleted at once, so pointers taken from content() end here; content_ itself
// reads null while the factory runs. With an empty factory or a null result, contentRebuilt still
// goes out, carrying null.
void ThemedRoot::rebuild()
{
    // The whole themed tree is replaced, so nothing inside it keeps state
    // across a theme change.
    if (content_)
        delete content_.data();
    content_ = factory_ ? factory_(this) : nullptr;
    if (content_) {
        if (content_->parentWidget() != this)
            content_->setParent(this);
        layout()->addWidget(content_);
        content_->show();
    }
    overlay_->setGeometry(rect());
    // A new child stacks above its older siblings, so fresh content would otherwise cover the
    // overlay.
    overlay_->raise();
    update();
    Q_EMIT contentRebuilt(content_);
}

void ThemedRoot::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    const DrawingPtr bg = theme_->windowBackground();
    if (!bg || bg->isEmpty())
        return;
    if (bg->keptWhereRepainted()) {
        const DrawEnv env = ThemeEnv::drawEnv(this);
        groundBlocks_.paint(p, e->region(), QRegion(rect()), size(), groundKey(), [&](QPainter& q) { bg->paint(q, rect(), env); });
        return;
    }
    background_.paint(p, *bg, rect(), ThemeEnv::drawEnv(this), theme_->id());
}

bool ThemedRoot::groundKeptWhereRepainted() const
{
    const DrawingPtr bg = theme_->windowBackground();
    return bg && !bg->isEmpty() && bg->keptWhereRepainted();
}

// A dark root of 800 by 600 gives the theme's raw value followed by "|d|800x600"; a resize or
// scheme change therefore yields another key.
QString ThemedRoot::groundKey() const
{
    const DrawEnv env = ThemeEnv::drawEnv(this);
    return rawValue(theme_->id()) + (env.scheme == ColorScheme::dark ? QLatin1String("|d|") : QLatin1String("|l|")) +
           QString::number(width()) + QLatin1Char('x') + QString::number(height());
}

void ThemedRoot::paintGround(QPainter& p) const
{
    if (const DrawingPtr bg = theme_->windowBackground(); bg && !bg->isEmpty())
        bg->paint(p, rect(), ThemeEnv::drawEnv(this));
}

void ThemedRoot::prepareBackground()
{
    if (groundKeptWhereRepainted())
        return;
    background_.prepare(theme_->windowBackground(), rect(), ThemeEnv::drawEnv(this), theme_->id(), devicePixelRatioF());
}

void ThemedRoot::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The overlay is in no layout, so it has to follow the root's size here.
    overlay_->setGeometry(rect());
    overlay_->raise();
}
