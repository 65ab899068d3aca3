#pragma once
#include "TileTexts.h"
#include <QWidget>

#include <vector>

class MiddleElidedLabel;
class QGridLayout;

// A grid of fact rows (label, optional dot, value) whose values are updated
// in place; the rows are made again only when their labels or dots change.
class FactGrid : public QWidget {
    Q_OBJECT
public:
    explicit FactGrid(QWidget* parent = nullptr);
    void setFacts(const std::vector<TileTexts::Fact>& facts);
    const std::vector<TileTexts::Fact>& facts() const { return facts_; }
    // Times the rows were made (tests: values alone never remake them).
    int builds() const { return builds_; }
    // A row of the caller's widget as its value cell, in the label style of
    // the facts, placed before the fact at `position` (after the last when
    // there are fewer).
    void setCustomRow(int position, const QString& label, QWidget* value);

private:
    void rebuild();
    QGridLayout* grid_;
    std::vector<TileTexts::Fact> facts_;
    std::vector<MiddleElidedLabel*> values_;
    std::vector<QWidget*> cells_;
    struct Custom {
        int position = -1;
        QString label;
        QWidget* widget = nullptr;
    } custom_;
    int builds_ = 0;
};
