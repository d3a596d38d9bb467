// The character set the locale names, installed or not.
#include "platform/terminal/charset.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "platform/file/testing/scoped_env.h"

namespace platform {
namespace {

using testing::ScopedEnv;

TEST(Charset, Utf8WhenTheLocaleSaysSo) {
  // In order of precedence: LC_ALL, then LC_CTYPE, then LANG. The first one that is set decides,
  // even when a later one names UTF-8.
  const struct {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
  } cases[] = {
      {"C.UTF-8", nullptr, nullptr, true},
      {"C", nullptr, "C.UTF-8", false},  // LC_ALL wins
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, false},  // the C locale
      {nullptr, "C.UTF-8", "C", true},
      {"xx_YY.UTF-8", nullptr, nullptr, true},        // not installed: the name says it
      {"xx_YY.utf8@euro", nullptr, nullptr, true},    //
      {"xx_YY.ISO-8859-1", nullptr, nullptr, false},  //
      {"xx_YY", nullptr, nullptr, false},
  };
  // Copied into a string, because a later setlocale call may overwrite the text behind the
  // returned pointer.
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  for (const auto& k : cases) {
    const ScopedEnv lc_all("LC_ALL", k.lc_all), lc_ctype("LC_CTYPE", k.lc_ctype), lang("LANG", k.lang);
    // A null pointer must not be streamed as text, so an unset variable prints as a dash.
    EXPECT_EQ(locale_uses_utf8(), k.utf8)
        << (k.lc_all ? k.lc_all : "-") << " " << (k.lc_ctype ? k.lc_ctype : "-") << " " << (k.lang ? k.lang : "-");
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before) << "the program's own locale is left as it was";
  }
}

}  // namespace
}  // namespace platform
