/*
 * Walks once through its own copy of the text. Between calls position_ rests on the first
 * character of a token or at the end, which is why HasMoreTokens needs only a comparison.
 */
#include "common/stringtokenizer.h"

StringTokenizer::StringTokenizer(const std::string& text, const std::string& delimiters)
    : text_(text), delimiters_(delimiters) {
    SkipDelimiters();
}

bool StringTokenizer::HasMoreTokens() const { return position_ < text_.size(); }

std::string StringTokenizer::NextToken() {
    const size_t start = position_;
    while (position_ < text_.size() && !IsDelimiter(text_[position_])) ++position_;
    std::string token = text_.substr(start, position_ - start);
    SkipDelimiters();
    return token;
}

std::string StringTokenizer::RemainingText() const { return text_.substr(position_); }

void StringTokenizer::SkipDelimiters() {
    // Cleared first, so a skip over nothing reports 0; after "a" in "a, b" it ends as the blank.
    last_delimiter_ = 0;
    while (position_ < text_.size() && IsDelimiter(text_[position_])) {
        last_delimiter_ = text_[position_];
        ++position_;
    }
}

bool StringTokenizer::IsDelimiter(char c) const { return delimiters_.find(c) != std::string::npos; }
