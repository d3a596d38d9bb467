#include "platform/terminal/charset.h"

#include <langinfo.h>
#include <strings.h>

#include <clocale>
#include <string>

namespace platform {

bool locale_uses_utf8() {
  // The program runs in the C locale; the user's is looked at and put away.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

}  // namespace platform
