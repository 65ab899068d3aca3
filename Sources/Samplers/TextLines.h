#pragma once
#include <cstddef>
#include <iterator>
#include <string_view>

// The lines of a text without their line feeds, as a range:
//   for (std::string_view line : TextLines(text)) ...
// A final line feed ends the last line; it does not start an empty one.
class TextLines {
public:
    explicit TextLines(std::string_view text) : text_(text) {}

    class iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using iterator_category = std::input_iterator_tag;

        iterator() = default;
        iterator(std::string_view text, std::size_t pos) : text_(text), pos_(pos) { settle(); }
        std::string_view operator*() const { return text_.substr(pos_, end_ - pos_); }
        iterator& operator++()
        {
            pos_ = end_ + 1;
            settle();
            return *this;
        }
        bool operator==(const iterator& o) const { return pos_ == o.pos_; }

    private:
        void settle()
        {
            if (pos_ >= text_.size()) {
                pos_ = end_ = std::string_view::npos;
                return;
            }
            end_ = text_.find('\n', pos_);
            if (end_ == std::string_view::npos)
                end_ = text_.size();
        }
        std::string_view text_;
        std::size_t pos_ = std::string_view::npos;
        std::size_t end_ = std::string_view::npos;
    };

    iterator begin() const { return iterator(text_, 0); }
    iterator end() const { return iterator(); }

private:
    std::string_view text_;
};
