#include "platform/terminal/charset.h"

#include <langinfo.h>
#include <strings.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {

bool names_utf8(const char* codeset) {
  return codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "UTF8") == 0);
}

// The locale name the C library would use for LC_CTYPE, as the environment
// gives it.
const char* ctype_name() {
  for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') return value;
  }
  return nullptr;
}

}  // namespace

bool locale_uses_utf8() {
  // The program runs in the C locale; the user's is looked at and put away.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    utf8 = names_utf8(nl_langinfo(CODESET));
  } else if (const char* name = ctype_name(); name != nullptr) {
    // A locale that is not installed still names the terminal's character
    // set after its dot (en_US.UTF-8), before any modifier (@euro).
    const char* dot = std::strchr(name, '.');
    if (dot != nullptr) {
      const std::string codeset(dot + 1, std::strcspn(dot + 1, "@"));
      utf8 = names_utf8(codeset.c_str());
    }
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

std::string printable_ascii(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) out += c >= 0x20 && c < 0x7F ? c : '?';
  return out;
}

}  // namespace platform
