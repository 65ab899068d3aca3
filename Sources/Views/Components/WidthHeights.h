#pragma once
#include <QFont>
#include <QString>

#include <array>
#include <optional>
#include <utility>

// The heights a label with wrapped text answered for its last few widths,
// kept while its text and font stay the same: a layout pass asks every
// label in a tile again whenever any of them changed, and each answer
// otherwise lays the text out anew.
class WidthHeights {
public:
    // The height kept for width, if the text and font are the ones it was
    // kept for; a new text or font forgets every height.
    std::optional<int> find(int width, const QString& text, const QFont& font)
    {
        if (text != text_ || font != font_) {
            text_ = text;
            font_ = font;
            count_ = 0;
            return std::nullopt;
        }
        for (int i = 0; i < count_; ++i)
            if (entries_[std::size_t(i)].first == width)
                return entries_[std::size_t(i)].second;
        return std::nullopt;
    }
    // Keeps the height for width (after a find() for the same text and font).
    void store(int width, int height)
    {
        if (count_ < int(entries_.size()))
            ++count_;
        entries_[std::size_t(next_)] = {width, height};
        next_ = (next_ + 1) % int(entries_.size());
    }

private:
    QString text_;
    QFont font_;
    std::array<std::pair<int, int>, 3> entries_{};
    int count_ = 0;
    int next_ = 0;
};
