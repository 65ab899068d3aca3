/*
 * Checks that the About panel is one non-modal dialog, made on demand and gone after Escape, and
 * that its credit line changes colour with the appearance. The tests reach it through static
 * functions, so they share one panel and one Appearance per process. Each therefore closes its
 * panel, and the second also hands back the appearance.
 */
#include "AboutPanel.h"
#include "Appearance.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// An absent label gives a marker text, so the comparison fails with a readable message and no null
// pointer is used.
QString labelText(QDialog* d, const char* name)
{
    auto* l = d->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QString("<missing>");
}

TEST(AboutPanel, OnePanelNamesTheProgramAndItsVersion)
{
    QCoreApplication::setApplicationVersion("1.2.3");
    AboutPanel::show();
    QDialog* first = AboutPanel::current();
    ASSERT_NE(first, nullptr);
    AboutPanel::show();
    EXPECT_EQ(AboutPanel::current(), first);
    EXPECT_EQ(QApplication::topLevelWidgets().count(first), 1);
    int panels = 0;
    // Counts by title as well, to catch a second panel that current() does not know of.
    for (QWidget* w : QApplication::topLevelWidgets())
        panels += w->isVisible() && w->windowTitle() == "About Velmaris";
    EXPECT_EQ(panels, 1);
    EXPECT_FALSE(first->isModal());
    EXPECT_EQ(labelText(first, "aboutName"), "Velmaris");
    EXPECT_EQ(labelText(first, "aboutVersion"), "Version 1.2.3");
    EXPECT_EQ(labelText(first, "aboutCredit"), "Your computer at a glance.");
    auto* close = first->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Close);
    ASSERT_NE(close, nullptr);
    EXPECT_TRUE(close->isDefault());

    // Esc closes it, and the next show makes a new one.
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(first, &esc);
    // No event loop runs here to carry out a deferred deletion, so those events are sent by hand.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(AboutPanel::current(), nullptr);
}

TEST(AboutPanel, CreditFollowsTheAppearanceWhileOpen)
{
    // Set before the panel opens, so the first colour is known.
    Appearance::shared().apply(ColorScheme::dark);
    AboutPanel::show();
    QLabel* credit = AboutPanel::creditLabel();
    ASSERT_NE(credit, nullptr);
    EXPECT_EQ(credit->palette().color(QPalette::WindowText), AboutPanel::mint);
    Appearance::shared().apply(ColorScheme::light);
    EXPECT_EQ(credit->palette().color(QPalette::WindowText), AboutPanel::tealInk);
    Appearance::shared().apply(ColorScheme::dark);
    EXPECT_EQ(credit->palette().color(QPalette::WindowText), AboutPanel::mint);

    // What is painted changes with it.
    auto inkOf = [&] {
        // Only the label's own drawing lands on the transparent image. Smoothed glyph edges have
        // an alpha below 255 and a blended colour, so the first fully opaque pixel gives the true
        // ink. If there is none, the invalid colour fails the comparison.
        QImage img(credit->size(), QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        credit->render(&img, {}, {}, QWidget::DrawChildren);
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (qAlpha(img.pixel(x, y)) == 255)
                    return QColor(img.pixel(x, y));
        return QColor();
    };
    EXPECT_EQ(inkOf(), AboutPanel::mint);
    Appearance::shared().apply(ColorScheme::light);
    EXPECT_EQ(inkOf(), AboutPanel::tealInk);
    AboutPanel::current()->close();
    Appearance::shared().apply(std::nullopt);
}

} // namespace
