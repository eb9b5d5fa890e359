// LocaleNames: the user's locale as the capability report names it.
//
// The locale comes from the environment (LC_ALL, then LC_MESSAGES, then
// LANG; the process itself stays in the "C" locale) in ll_CC.codeset@modifier
// form. Only the languages and countries of one table are known, keyed as
// the original thread-locale identifiers were (primary language, then the
// sublanguages in order): a known language with a known country gives
// "ll_CC", a known language alone "ll", anything else "". Languages marked
// "any" in the table always get their one country. Norwegian: "nb" and
// "no" are "no", with "NO" as the country; "nn" is "nn_NO". Spanish keeps
// "ES@modern" for es_ES@modern. "C" and "POSIX" are no locale.
#pragma once

#include <string>
#include <string_view>

namespace korvex {

// The table applied to one locale text ("de_CH.UTF-8" gives "de_CH").
std::string knownLocaleName(std::string_view locale);
// The first of LC_ALL, LC_MESSAGES, LANG that names a locale, mapped.
std::string environmentLocaleName();

} // namespace korvex
