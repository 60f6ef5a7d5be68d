#pragma once
// The game languages the launcher offers: the one table behind the window's
// language list and the settings handlers.

#include <array>
#include <string_view>

namespace kestrin::shell {

struct Language {
    std::string_view code;
    std::string_view display_name;  // in the language itself, never translated
};

// A row's index is the window's language_index.
inline constexpr std::array<Language, 2> LANGUAGES{{
    {"en_US", "English (US)"},
    {"es_ES", "Español (España)"},
}};

// The row whose code equals `code` exactly, else 0.
constexpr int language_index_for(std::string_view code) {
    for (std::size_t i = 0; i < LANGUAGES.size(); ++i) {
        if (LANGUAGES[i].code == code) return static_cast<int>(i);
    }
    return 0;
}

}  // namespace kestrin::shell
