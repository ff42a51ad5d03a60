// Cuts a text into tokens separated by runs of delimiter characters.
#pragma once

#include <cstddef>
#include <string>

class StringTokenizer {
  public:
    // Each character of delimiters is one delimiter; leading delimiters are skipped at once.
    StringTokenizer(const std::string& text, const std::string& delimiters);
    virtual ~StringTokenizer() = default;

    bool HasMoreTokens() const;
    // The text up to the next delimiter (or the end), then skips the delimiters that follow; an
    // empty text once the end is reached.
    std::string NextToken();
    // The last delimiter the latest skip passed over, 0 when it passed over none.
    char LastDelimiter() const { return last_delimiter_; }
    std::string RemainingText() const;

  private:
    void SkipDelimiters();
    bool IsDelimiter(char c) const;

    size_t position_ = 0;
    std::string text_;
    std::string delimiters_;
    char last_delimiter_ = 0;
};
