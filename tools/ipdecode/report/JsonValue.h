// A small JSON reader for ipdecode's own report data: the whole text into
// a tree of values, with the place of the first fault when it is not JSON.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tsp::ipdecode {

class JsonValue {
public:
    enum class Kind { Null, Bool, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    std::string text;                // a string's value, or a number as written
    std::vector<JsonValue> items;    // an array's
    std::map<std::string, JsonValue, std::less<>> members;  // an object's

    // The member of an object, or nullptr.
    const JsonValue *Find(std::string_view name) const;
    // A number that is a whole number in range; nullopt otherwise.
    std::optional<std::uint64_t> Unsigned() const;
    std::optional<std::int64_t> Signed() const;
    bool IsString() const { return kind == Kind::String; }
    bool IsArray() const { return kind == Kind::Array; }
    bool IsObject() const { return kind == Kind::Object; }
};

// The one value text holds; on failure nullopt and error says where.
std::optional<JsonValue> ParseJson(std::string_view text, std::string &error);

} // namespace tsp::ipdecode
