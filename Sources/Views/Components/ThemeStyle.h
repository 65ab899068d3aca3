#pragma once
#include <QProxyStyle>

// The program's style: Fusion, with what a themed palette needs that
// Fusion does not draw. Check boxes and radio buttons have an outline of
// 3:1 or more against the window in their unticked state and are filled
// with the selection colour when ticked; icons of disabled buttons are
// faded; scroll bars are slim, without arrows, a rounded handle in the
// text colour; push buttons and text tool buttons inside a tile are
// capsules of the tile's text colour instead of raised desktop buttons;
// the toolbar and the menu bar are flat in their window colour.
class ThemeStyle : public QProxyStyle {
    Q_OBJECT
public:
    ThemeStyle();
    // Makes it the application's style (once).
    static void install();

    void drawPrimitive(PrimitiveElement pe, const QStyleOption* opt, QPainter* p, const QWidget* w) const override;
    void drawControl(ControlElement ce, const QStyleOption* opt, QPainter* p, const QWidget* w) const override;
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                            const QWidget* w) const override;
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                         const QWidget* w) const override;
    SubControl hitTestComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, const QPoint& pos,
                                     const QWidget* w) const override;
    int pixelMetric(PixelMetric pm, const QStyleOption* opt, const QWidget* w) const override;
    int styleHint(StyleHint sh, const QStyleOption* opt, const QWidget* w, QStyleHintReturn* ret) const override;
    QPixmap generatedIconPixmap(QIcon::Mode mode, const QPixmap& pixmap, const QStyleOption* opt) const override;

    // The outline of an unticked check box or radio button on window.
    static QColor indicatorOutline(const QPalette& palette);
    static constexpr int kScrollBarExtent = 10;
};
