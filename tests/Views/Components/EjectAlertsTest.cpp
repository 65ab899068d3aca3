/*
 * Presents one eject warning over a shown window, then inspects the message box found among that
 * window's children and clicks its button.
 */
#include "AlertDialogs.h"
#include "EjectFlow.h"

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

TEST(EjectAlerts, WarningWithOneOkButtonAsASheetInPlainText)
{
    AlertDialogs dialogs;
    QWidget window;
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    dialogs.present(EjectFlow::warning(QStringLiteral("Couldn’t eject “<b>Stick</b>”"), QStringLiteral("<i>busy</i>"),
                                       QStringLiteral("udisks E, m; disks sdb")),
                    [](int) {});
    // The search runs as soon as present() returns, so the box must already exist and descend from
    // the window.
    auto boxes = window.findChildren<QMessageBox*>();
    ASSERT_EQ(boxes.size(), 1);
    QMessageBox* box = boxes[0];
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->windowModality(), Qt::WindowModal);
    EXPECT_EQ(box->text(), QStringLiteral("Couldn’t eject “<b>Stick</b>”"));
    EXPECT_EQ(box->informativeText(), QStringLiteral("<i>busy</i>\n\nDetails: udisks E, m; disks sdb"));
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->buttons()[0]->text(), QStringLiteral("OK"));
    // text() returns the raw string whatever the format, so only this check shows that the tags
    // appear literally, not as bold or italics.
    for (QLabel* l : box->findChildren<QLabel*>())
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    box->buttons()[0]->click();
}
