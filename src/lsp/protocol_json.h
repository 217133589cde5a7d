// Reading the protocol's JSON without exceptions (a member missing or of
// another type reads as absent), and its positions and ranges.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "lsp/script_outline.h"

namespace hc::lsp {

using json = nlohmann::json;

inline const json* member(const json& value, const char* key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

inline bool text_member(const json& value, const char* key, std::string& into) {
    const json* found = member(value, key);
    if (found == nullptr || !found->is_string()) return false;
    into = found->get<std::string>();
    return true;
}

inline bool number_member(const json& value, const char* key, std::int64_t& into) {
    const json* found = member(value, key);
    if (found == nullptr || !found->is_number_integer()) return false;
    into = found->get<std::int64_t>();
    return true;
}

inline json position_json(const LinePosition& position) {
    return json{{"line", position.Line}, {"character", position.Character}};
}

inline json range_json(const std::string& text, const TextLines& lines, Span span) {
    return json{{"start", position_json(position_of(text, lines, span.From))},
                {"end", position_json(position_of(text, lines, std::max(span.To, span.From)))}};
}

// The byte offset of a request's position in the text, or -1.
inline std::int64_t requested_offset(const json& params, const std::string& text, const TextLines& lines) {
    const json* position = member(params, "position");
    LinePosition at;
    if (position == nullptr || !number_member(*position, "line", at.Line) ||
        !number_member(*position, "character", at.Character))
        return -1;
    return offset_of(text, lines, at);
}

}  // namespace hc::lsp
