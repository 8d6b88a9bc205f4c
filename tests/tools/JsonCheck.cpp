/*
 * Checks JSON syntax by recursive descent, without building any values. IsJsonObject starts a
 * Parser at the text's first character, and Value picks the method for whatever comes next, so
 * Object and Array call back into it for nested content. The methods share one cursor, which only
 * moves forward; the first mismatch returns false up through the callers and ends the check.
 * Success also needs AtEnd, which refuses anything but white space after the object.
 */
#include "JsonCheck.h"

#include <cctype>

namespace tsp::test {

namespace {

// Keeps a view, not a copy, so the text must outlive the parser.
class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool Object()
    {
        if (!Take('{')) {
            return false;
        }
        Space();
        if (Take('}')) {
            return true;
        }
        // A comma commits the loop to another member, so {"a":1,} fails when String finds the
        // brace instead of a quote.
        do {
            Space();
            if (!String()) {
                return false;
            }
            Space();
            if (!Take(':') || !Value()) {
                return false;
            }
            Space();
        } while (Take(','));
        return Take('}');
    }

    bool AtEnd()
    {
        Space();
        return at_ == text_.size();
    }

private:
    bool Value()
    {
        Space();
        if (at_ >= text_.size()) {
            return false;
        }
        // Only peeks: the chosen method consumes the character itself. Anything unrecognised falls
        // to Number, which fails without a digit.
        switch (text_[at_]) {
        case '{': return Object();
        case '[': return Array();
        case '"': return String();
        case 't': return Word("true");
        case 'f': return Word("false");
        case 'n': return Word("null");
        default: return Number();
        }
    }

    bool Array()
    {
        Take('[');
        Space();
        if (Take(']')) {
            return true;
        }
        do {
            if (!Value()) {
                return false;
            }
            Space();
        } while (Take(','));
        return Take(']');
    }

    bool String()
    {
        if (!Take('"')) {
            return false;
        }
        while (at_ < text_.size()) {
            // Unsigned, because where char is signed a UTF-8 byte such as 0xC3 would be negative
            // and be refused as a control character below 0x20.
            const unsigned char c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') {
                return true;
            }
            if (c < 0x20) {
                return false;
            }
            if (c == '\\') {
                if (at_ >= text_.size()) {
                    return false;
                }
                // Consuming the escaped character here keeps \" from ending the string.
                const char e = text_[at_++];
                if (e == 'u') {
                    for (int i = 0; i < 4; ++i) {
                        if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_++]))) {
                            return false;
                        }
                    }
                } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
                    return false;
                }
            }
        }
        return false;
    }

    // Accepts the longest valid prefix and leaves the rest to the caller: in [01] it stops after
    // the 0, and Array then fails on the 1.
    bool Number()
    {
        Take('-');
        // A leading zero stands alone; any other integer part is digits.
        if (!Take('0') && !Digits()) {
            return false;
        }
        if (Take('.') && !Digits()) {
            return false;
        }
        if (Take('e') || Take('E')) {
            if (!Take('+')) {
                Take('-');
            }
            return Digits();
        }
        return true;
    }

    bool Digits()
    {
        const std::size_t start = at_;
        while (at_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[at_]))) {
            ++at_;
        }
        return at_ > start;
    }

    bool Word(std::string_view word)
    {
        // substr shortens near the end of the text, so a cut-off "tru" compares unequal rather
        // than reading past it.
        if (text_.substr(at_, word.size()) != word) {
            return false;
        }
        at_ += word.size();
        return true;
    }

    // Moves the cursor only on a match, so callers can try alternatives in turn.
    bool Take(char c)
    {
        if (at_ < text_.size() && text_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }

    // Just the four characters JSON allows; std::isspace would also let form feeds and vertical
    // tabs through.
    void Space()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' ||
                                      text_[at_] == '\r')) {
            ++at_;
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

bool IsJsonObject(std::string_view text)
{
    Parser parser(text);
    return parser.Object() && parser.AtEnd();
}

} // namespace tsp::test
