/*
 * Builds the tabbed content over a shared model and keeps the visible tab and the model's tab in
 * step. A tab's position doubles as its index in ToolkitTabs::allCases, so pages must be added in
 * that order. The model is held by reference and must outlive the view, whose destructor still
 * calls into it.
 */
#include "DriveToolkitView.h"

#include "DuplicatesPane.h"
#include "HealthPane.h"
#include "SpeedPane.h"
#include "SymbolIcon.h"
#include "ToolkitModel.h"
#include "WindowTheme.h"

#include <QEvent>
#include <QTabWidget>
#include <QVBoxLayout>

DriveToolkitView::DriveToolkitView(ToolkitModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setWindowTitle(kTitle);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(14, 14, 14, 14);
    tabs_ = new QTabWidget(this);
    tabs_->setMinimumSize(760, 560);
    // The pages lie on the window's own colour, which the texts are made
    // to read on, not on a framed pane of the button colour.
    tabs_->setDocumentMode(true);
    auto page = [this](QWidget* pane) {
        // Each pane sits on a page with the tab view's own inner margin.
        auto* w = new QWidget(tabs_);
        auto* l = new QVBoxLayout(w);
        l->setContentsMargins(14, 14, 14, 14);
        l->addWidget(pane);
        return w;
    };
    health_ = new HealthPane(model_);
    speed_ = new SpeedPane(model_);
    duplicates_ = new DuplicatesPane(model_);
    tabs_->addTab(page(health_), QStringLiteral("Drive Health"));
    tabs_->addTab(page(speed_), QStringLiteral("Speed Test"));
    tabs_->addTab(page(duplicates_), QStringLiteral("Duplicate Finder"));
    paintIcons();
    col->addWidget(tabs_);
    WindowTheme::dress(this);

    auto indexOf = [](ToolkitTab t) {
        for (std::size_t i = 0; i < ToolkitTabs::allCases.size(); ++i)
            if (ToolkitTabs::allCases[i] == t)
                return int(i);
        return 0;
    };
    // Set before the signals are connected, so showing the model's tab at start is not written
    // back to the model.
    tabs_->setCurrentIndex(indexOf(model_.tab));
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int i) {
        if (i >= 0 && i < int(ToolkitTabs::allCases.size()))
            model_.setTab(ToolkitTabs::allCases[std::size_t(i)]);
    });
    // The round trip ends here: setting the index that is already current makes QTabWidget emit
    // nothing.
    connect(&model_, &ToolkitModel::tabChanged, this, [this, indexOf] { tabs_->setCurrentIndex(indexOf(model_.tab)); });
}

DriveToolkitView::~DriveToolkitView()
{
    // Runs before the base destructor deletes the child panes, so the cancel requests go out while
    // they still exist.
    model_.tester.cancel();
    model_.finder.cancel();
}

void DriveToolkitView::paintIcons()
{
    // The icons are drawn in a fixed colour, so changeEvent has to call this again when the
    // palette changes.
    const QColor c = palette().color(QPalette::WindowText);
    const char* symbols[] = {"stethoscope", "speedometer", "doc.on.doc"};
    for (int i = 0; i < 3; ++i)
        tabs_->setTabIcon(i, symbolIcon(QString::fromLatin1(symbols[i]), 13, c));
}

void DriveToolkitView::changeEvent(QEvent* e)
{
    QWidget::changeEvent(e);
    if (e->type() == QEvent::PaletteChange || e->type() == QEvent::ApplicationPaletteChange)
        paintIcons();
}
