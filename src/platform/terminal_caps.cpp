// What the terminal can show: its terminfo entry (read through unibilium,
// the only file that knows it) and the character set of the locale.
#include <langinfo.h>
#include <locale.h>
#include <strings.h>
extern "C" {   // the header declares C functions without saying so
#include <unibilium.h>
}

#include <cstdlib>
#include <cstring>

#include "platform/terminal_internal.h"

namespace kelm::platform {

namespace {

// A terminfo string without its padding ("$<5>"); empty when absent.
std::string Capability(const unibi_term* entry, unibi_string name) {
  const char* value = unibi_get_str(entry, name);
  std::string text;
  for (const char* p = value; p != nullptr && *p != 0; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = std::strchr(p, '>');
      if (close != nullptr) {
        p = close;
        continue;
      }
    }
    text.push_back(*p);
  }
  return text;
}

// True when the locale's character set is UTF-8. Read without changing the
// process's own locale (the run-time's case rules stay those of code page 437).
bool LocaleIsUtf8() {
  locale_t locale = newlocale(LC_CTYPE_MASK, "", locale_t(0));
  if (locale != locale_t(0)) {
    const char* codeset = nl_langinfo_l(CODESET, locale);
    const bool utf8 = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
    freelocale(locale);
    return utf8;
  }
  // A locale that is not installed: its name says what it meant.
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* name = std::getenv(variable);
    if (name == nullptr || *name == 0) continue;
    return strcasestr(name, "UTF-8") != nullptr || strcasestr(name, "utf8") != nullptr;
  }
  return false;
}

}  // namespace

void ReadTerminalCaps(const char* term, TerminalCaps* caps) {
  *caps = TerminalCaps{};
  caps->utf8_locale = LocaleIsUtf8();
  unibi_term* entry = term != nullptr && *term != 0 ? unibi_from_term(term) : nullptr;
  if (entry == nullptr) return;   // unknown: drawn as for the xterm family
  caps->known = true;
  caps->addressable = !Capability(entry, unibi_cursor_address).empty();
  caps->colours = unibi_get_num(entry, unibi_max_colors);
  caps->line_characters = Capability(entry, unibi_acs_chars);
  caps->enter_line_drawing = Capability(entry, unibi_enter_alt_charset_mode);
  caps->exit_line_drawing = Capability(entry, unibi_exit_alt_charset_mode);
  caps->enable_line_drawing = Capability(entry, unibi_ena_acs);
  unibi_destroy(entry);
}

}  // namespace kelm::platform
