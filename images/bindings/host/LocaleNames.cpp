/*
 * Maps a locale text from the environment to the short name scripts see. The text is split into
 * language, country and modifier, and the codeset is dropped. Norwegian is settled by rules of its
 * own, and other languages are looked up in the table. An unknown country falls back to the bare
 * language, an unknown language to the empty string.
 */
#include "images/bindings/host/LocaleNames.h"

#include <algorithm>
#include <cstdlib>

namespace korvex {

namespace {

// Unused country slots are empty views. The Spanish row fills all 20, so a longer row needs a
// larger array.
struct LanguageRow {
    std::string_view language;
    // The countries by sublanguage 1, 2, 3 ...; with `anyCountry` the one
    // country every sublanguage gets.
    std::string_view countries[20];
    bool anyCountry;
};

constexpr LanguageRow kLanguages[] = {
    {"zh", {"TW", "CN", "HK", "SG"}, false},
    {"cs", {"CZ"}, true},
    {"da", {"DK"}, true},
    {"de", {"DE", "CH", "AT", "LU", "LI"}, false},
    {"en", {"US", "GB", "AU", "CA", "NZ", "IE", "ZA", "JM", "GD", "BZ", "TT"}, false},
    {"es", {"ES", "MX", "ES@modern", "GT", "CR", "PA", "DO", "VE", "CO", "PE", "AR", "EC", "CL", "UY", "PY", "BO",
            "SV", "HN", "NI", "PR"},
     false},
    {"fi", {"FI"}, true},
    {"fr", {"FR", "BE", "CA", "CH", "LU"}, false},
    {"hu", {"HU"}, true},
    {"it", {"IT", "CH"}, false},
    {"ja", {"JP"}, true},
    {"ko", {"KR"}, true},
    {"nl", {"NL", "BE"}, false},
    {"pl", {"PL"}, true},
    {"pt", {"BR", "PT"}, false},
    {"ru", {"RU"}, true},
    {"sv", {"SE", "FI"}, false},
    {"tr", {"TR"}, true},
};

// Cutting at the first dot or at sign makes "C.UTF-8" count as "C".
bool namesNoLocale(std::string_view text) {
    std::string_view bare = text.substr(0, text.find_first_of(".@"));
    return bare.empty() || bare == "C" || bare == "POSIX";
}

} // namespace

std::string knownLocaleName(std::string_view locale) {
    if (namesNoLocale(locale)) return {};
    size_t modifierAt = locale.find('@');
    std::string_view modifier = modifierAt == std::string_view::npos ? std::string_view{} : locale.substr(modifierAt + 1);
    // npos is the largest size_t, so min picks whichever mark exists, or the whole text when
    // neither does. "de_CH.UTF-8@euro" has them at 5 and 11 and gives "de_CH".
    std::string_view name = locale.substr(0, std::min(locale.find('.'), modifierAt));
    size_t underscore = name.find('_');
    std::string_view language = name.substr(0, underscore);
    std::string_view country = underscore == std::string_view::npos ? std::string_view{} : name.substr(underscore + 1);

    // Norwegian has no row in the table, so it must be answered before the loop.
    if (language == "nn") return "nn_NO";
    if (language == "no" || language == "nb") return country == "NO" ? "no_NO" : "no";
    for (const LanguageRow& row : kLanguages) {
        if (row.language != language) continue;
        std::string result(language);
        // The given country is ignored: "ja" and "ja_US" both give "ja_JP".
        if (row.anyCountry) return result + "_" + std::string(row.countries[0]);
        // Must precede the loop, which would match plain "ES" and lose the modifier.
        if (language == "es" && country == "ES" && modifier == "modern") return result + "_ES@modern";
        for (std::string_view known : row.countries) {
            // Without the emptiness test, "de" with no country would match an unused slot and give
            // "de_".
            if (!known.empty() && known == country) return result + "_" + std::string(country);
        }
        return result;
    }
    return {};
}

std::string environmentLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // The first variable that names a locale ends the search even if the table does not know
        // it: LC_ALL=xx_YY gives "" although LANG is de_DE. LC_ALL=C is passed over.
        if (value && !namesNoLocale(value)) return knownLocaleName(value);
    }
    return {};
}

} // namespace korvex
