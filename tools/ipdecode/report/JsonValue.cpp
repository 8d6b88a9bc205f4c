#include "JsonValue.h"

#include <charconv>

namespace tsp::ipdecode {

namespace {

// Deep enough for the report data; a deeper text is refused, not recursed into.
constexpr int kMaxDepth = 32;

class Parser {
public:
    explicit Parser(std::string_view text) : text_(text) {}

    bool Document(JsonValue &value)
    {
        Space();
        if (!Value(value, 0)) {
            return false;
        }
        Space();
        return at_ == text_.size() || Fail("text after the value");
    }
    std::string Error() const { return error_ + " at byte " + std::to_string(at_); }

private:
    bool Fail(std::string_view what)
    {
        if (error_.empty()) {
            error_ = what;
        }
        return false;
    }
    void Space()
    {
        while (at_ < text_.size() && (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
            ++at_;
        }
    }
    bool Word(std::string_view word)
    {
        if (text_.substr(at_, word.size()) != word) {
            return Fail("not a JSON value");
        }
        at_ += word.size();
        return true;
    }
    bool Value(JsonValue &value, int depth)
    {
        if (depth > kMaxDepth) {
            return Fail("values nested too deep");
        }
        if (at_ >= text_.size()) {
            return Fail("the text ends before a value");
        }
        switch (text_[at_]) {
        case '{': return Object(value, depth);
        case '[': return Array(value, depth);
        case '"': value.kind = JsonValue::Kind::String; return String(value.text);
        case 't': value.kind = JsonValue::Kind::Bool; value.boolean = true; return Word("true");
        case 'f': value.kind = JsonValue::Kind::Bool; return Word("false");
        case 'n': return Word("null");
        default: return Number(value);
        }
    }
    bool Number(JsonValue &value)
    {
        const std::size_t start = at_;
        if (at_ < text_.size() && text_[at_] == '-') {
            ++at_;
        }
        bool digits = false;
        while (at_ < text_.size() && ((text_[at_] >= '0' && text_[at_] <= '9') || text_[at_] == '.' ||
                                      text_[at_] == 'e' || text_[at_] == 'E' || text_[at_] == '+' ||
                                      text_[at_] == '-')) {
            digits = digits || (text_[at_] >= '0' && text_[at_] <= '9');
            ++at_;
        }
        if (!digits) {
            at_ = start;
            return Fail("not a JSON value");
        }
        value.kind = JsonValue::Kind::Number;
        value.text = std::string(text_.substr(start, at_ - start));
        return true;
    }
    bool String(std::string &out)
    {
        ++at_;  // the opening quote
        while (at_ < text_.size()) {
            const char c = text_[at_++];
            if (c == '"') {
                return true;
            }
            if (static_cast<unsigned char>(c) < 0x20) {
                return Fail("a control character in a string");
            }
            if (c != '\\') {
                out += c;
                continue;
            }
            if (at_ >= text_.size()) {
                break;
            }
            const char e = text_[at_++];
            switch (e) {
            case '"': case '\\': case '/': out += e; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                std::uint32_t code = 0;
                if (!Hex4(code)) {
                    return false;
                }
                if (code >= 0xD800 && code < 0xDC00 && text_.substr(at_, 2) == "\\u") {
                    at_ += 2;
                    std::uint32_t low = 0;
                    if (!Hex4(low) || low < 0xDC00 || low >= 0xE000) {
                        return Fail("a broken surrogate pair");
                    }
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                Utf8(out, code);
                break;
            }
            default: return Fail("an unknown escape in a string");
            }
        }
        return Fail("a string without its closing quote");
    }
    bool Hex4(std::uint32_t &code)
    {
        if (at_ + 4 > text_.size()) {
            return Fail("a short \\u escape");
        }
        const auto result = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, code, 16);
        if (result.ptr != text_.data() + at_ + 4) {
            return Fail("a broken \\u escape");
        }
        at_ += 4;
        return true;
    }
    static void Utf8(std::string &out, std::uint32_t code)
    {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    bool Array(JsonValue &value, int depth)
    {
        value.kind = JsonValue::Kind::Array;
        ++at_;
        Space();
        if (at_ < text_.size() && text_[at_] == ']') {
            ++at_;
            return true;
        }
        for (;;) {
            Space();
            value.items.emplace_back();
            if (!Value(value.items.back(), depth + 1)) {
                return false;
            }
            Space();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == ']') {
                ++at_;
                return true;
            }
            return Fail("an array without its closing bracket");
        }
    }
    bool Object(JsonValue &value, int depth)
    {
        value.kind = JsonValue::Kind::Object;
        ++at_;
        Space();
        if (at_ < text_.size() && text_[at_] == '}') {
            ++at_;
            return true;
        }
        for (;;) {
            Space();
            if (at_ >= text_.size() || text_[at_] != '"') {
                return Fail("an object member without its name");
            }
            std::string name;
            if (!String(name)) {
                return false;
            }
            Space();
            if (at_ >= text_.size() || text_[at_] != ':') {
                return Fail("an object member without ':'");
            }
            ++at_;
            Space();
            JsonValue member;
            if (!Value(member, depth + 1)) {
                return false;
            }
            value.members.insert_or_assign(std::move(name), std::move(member));
            Space();
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < text_.size() && text_[at_] == '}') {
                ++at_;
                return true;
            }
            return Fail("an object without its closing brace");
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
};

template <class Number>
std::optional<Number> WholeNumber(const JsonValue &value)
{
    if (value.kind != JsonValue::Kind::Number) {
        return std::nullopt;
    }
    Number number{};
    const char *end = value.text.data() + value.text.size();
    const auto result = std::from_chars(value.text.data(), end, number);
    if (result.ec != std::errc{} || result.ptr != end) {
        return std::nullopt;
    }
    return number;
}

} // namespace

const JsonValue *JsonValue::Find(std::string_view name) const
{
    const auto found = members.find(name);
    return found == members.end() ? nullptr : &found->second;
}

std::optional<std::uint64_t> JsonValue::Unsigned() const { return WholeNumber<std::uint64_t>(*this); }
std::optional<std::int64_t> JsonValue::Signed() const { return WholeNumber<std::int64_t>(*this); }

std::optional<JsonValue> ParseJson(std::string_view text, std::string &error)
{
    Parser parser(text);
    JsonValue value;
    if (!parser.Document(value)) {
        error = parser.Error();
        return std::nullopt;
    }
    return value;
}

} // namespace tsp::ipdecode
