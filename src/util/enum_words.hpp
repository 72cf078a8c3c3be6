#pragma once
// The words of an enum at the file and JSON edge: one table per enum, read both ways.

#include <optional>
#include <string_view>

namespace ruvo::util {

template <typename E>
struct EnumWord {
    E value;
    std::string_view word;
};

// The word of `value`; `fallback` for a value missing from the table.
template <typename E, std::size_t N>
constexpr std::string_view word_of(const EnumWord<E> (&table)[N], E value,
                                   std::string_view fallback) {
    for (const auto& entry : table) {
        if (entry.value == value) return entry.word;
    }
    return fallback;
}

// The first value whose word is `word` exactly; nullopt for any other text.
template <typename E, std::size_t N>
constexpr std::optional<E> value_of(const EnumWord<E> (&table)[N], std::string_view word) {
    for (const auto& entry : table) {
        if (entry.word == word) return entry.value;
    }
    return std::nullopt;
}

}  // namespace ruvo::util
