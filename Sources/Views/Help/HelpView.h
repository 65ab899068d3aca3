#pragma once
#include <QPushButton>
#include <QString>
#include <QStringList>
#include <QVector>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QScrollArea;
class QSplitter;

// The help window's content: the user guide cut into topics at its
// second-level headings, a list of the topics beside the chosen topic's
// text. Lines are rendered with inline Markdown only.
class HelpView : public QWidget {
    Q_OBJECT
public:
    struct Section {
        QString title;
        QStringList lines;
        bool operator==(const Section&) const = default;
    };
    // Reads the guide's text; none when it is missing or unreadable.
    using Loader = std::function<std::optional<QString>()>;

    // The topics of a guide: the text is cut at every "\n## "; what stands
    // before the first cut is dropped; each further piece gives a topic of
    // its first non-empty line (the title, as written) and its other
    // non-empty lines. Fewer than two pieces: no topics.
    static QVector<Section> parse(const QString& guide);
    // The topics of what the loader reads (none when it reads nothing).
    static QVector<Section> load(const Loader& loader);
    // The shipped guide (":/USER_GUIDE.md") read as UTF-8.
    static std::optional<QString> readShippedGuide();
    // The program's topics, read once per process on first use.
    static const QVector<Section>& sections();

    static inline const QString kTitle = QStringLiteral("Velmaris Help");
    static constexpr QSize kDefaultSize{900, 640};
    static inline const QString kUnavailable = QStringLiteral("Help is unavailable");

    // The program's topics, or the ones given.
    explicit HelpView(QWidget* parent = nullptr);
    explicit HelpView(QVector<Section> sections, QWidget* parent = nullptr);

    QListWidget* topicList() const { return list_; }
    // The pane of the chosen topic (null when there are no topics).
    QScrollArea* topicPane() const { return pane_; }
    // The chosen topic's title, if any.
    std::optional<QString> selection() const { return selection_; }
    // The index of the topic shown (the first with the chosen title).
    int currentIndex() const;

private:
    void showTopic();
    QWidget* buildTopic(const Section& s);

    QVector<Section> sections_;
    QSplitter* split_ = nullptr;
    QListWidget* list_ = nullptr;
    QScrollArea* pane_ = nullptr;
    QWidget* right_ = nullptr;
    std::optional<QString> selection_;
};

// The one control that opens the help window.
class HelpButton : public QPushButton {
    Q_OBJECT
public:
    explicit HelpButton(std::function<void(const QString&)> openWindow, QWidget* parent = nullptr);
};
