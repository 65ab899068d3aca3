#pragma once
#include "CompactCards.h"
#include "DashboardView.h"
#include "ThemeEnv.h"
#include "Typography.h"

#include <QPointer>
#include <QWidget>

#include <array>

class BrandLogo;
class ColorDot;
class QLabel;
class QScrollArea;
class QToolBar;
class ThemedRoot;

// One card of the compact layout: the theme's indicator, the title, value
// and detail lines and a sparkline strip, on the theme's tile background.
// Painted in one piece and updated in place from each reading. Like a
// dashboard tile, the widget is larger than its frame by the background's
// bleed.
class CompactMetric : public QWidget {
    Q_OBJECT
public:
    explicit CompactMetric(Panel panel, QWidget* parent = nullptr);

    Panel panel() const { return panel_; }
    void setCard(const CompactCard& card);
    const CompactCard& card() const { return card_; }

    // Where the parts go, in widget coordinates, for the current theme and
    // width (an empty indicator where the theme has none).
    struct Parts {
        QRectF frame;
        QRectF indicator;
        QRectF title;
        QRectF value;
        QRectF detail;
        QRectF strip;
        double padding = 0;
    };
    Parts parts() const;
    // The title as drawn: upper-cased in the Futuristic and Old School themes.
    QString shownTitle() const;
    // The fonts of the three lines in the current theme.
    FontSpec titleFont() const;
    FontSpec valueFont() const;
    static FontSpec valueFont(ThemeID theme);
    static constexpr double kDetailPx = 10;
    static double paddingFor(ThemeID theme) { return theme == ThemeID::techHeavy ? 8 : 11; }
    static double stripHeightFor(ThemeID theme) { return theme == ThemeID::techHeavy ? 18 : 24; }
    static QSizeF indicatorSize(ThemeID theme);

    QMargins bleed() const;
    // The frame's height (it does not depend on the width).
    double frameHeight() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void paintIndicator(QPainter& p, const QRectF& r, const DashboardTheme& t, const DrawEnv& env) const;
    void paintStrip(QPainter& p, const QRectF& r, const DashboardTheme& t, const DrawEnv& env) const;

    Panel panel_;
    CompactCard card_;
    DrawingCache background_;
};

// The compact layout's header: the logo, the computer name and the thermal
// state.
class CompactHeader : public QWidget {
    Q_OBJECT
public:
    explicit CompactHeader(QWidget* parent = nullptr);
    void setComputerName(const QString& name);
    void setThermal(ThermalState state);
    QLabel* nameLabel() const { return name_; }
    QLabel* stateLabel() const { return state_; }
    ColorDot* stateDot() const { return dot_; }
    BrandLogo* logo() const { return logo_; }

private:
    BrandLogo* logo_;
    QLabel* name_;
    QLabel* state_;
    ColorDot* dot_;
    std::optional<ThermalState> shown_;
};

// The compact layout of the dashboard window: a toolbar (back to the full
// dashboard, settings) above the theme's window with the header and the five
// cards in as many columns of at least 230 as fit. The cards follow every
// reading while the layout is shown; a hidden layout does no work and
// catches up when it is shown again. A theme change rebuilds the themed part.
class CompactDashboardView : public QWidget {
    Q_OBJECT
public:
    explicit CompactDashboardView(DashboardEnv env, QWidget* parent = nullptr);

    QToolBar* toolbar() const { return toolbar_; }
    QAction* fullDashboardAction() const { return full_; }
    QAction* settingsAction() const { return settings_; }
    ThemedRoot* themedRoot() const { return root_; }
    QScrollArea* scrollArea() const { return scroll_; }
    CompactHeader* header() const { return header_; }
    const std::array<QPointer<CompactMetric>, 5>& cards() const { return cards_; }
    // Readings drawn (tests: a hidden layout draws none).
    int refreshes() const { return refreshes_; }

    void refresh();

protected:
    void showEvent(QShowEvent* e) override;

private:
    QWidget* buildContent(ThemedRoot* root);

    DashboardEnv env_;
    QToolBar* toolbar_ = nullptr;
    QAction* full_ = nullptr;
    QAction* settings_ = nullptr;
    ThemedRoot* root_ = nullptr;
    QPointer<QScrollArea> scroll_;
    QPointer<CompactHeader> header_;
    std::array<QPointer<CompactMetric>, 5> cards_;
    int refreshes_ = 0;
};
