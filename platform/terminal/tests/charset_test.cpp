// The character set the locale names, installed or not.
#include "platform/terminal/charset.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

namespace platform {
namespace {

// Sets the locale variables for one case and puts them back after.
class LocaleVariables {
public:
  LocaleVariables() {
    for (int i = 0; i < 3; ++i) {
      const char* v = std::getenv(kNames[i]);
      had_[i] = v != nullptr;
      if (had_[i]) old_[i] = v;
      ::unsetenv(kNames[i]);
    }
  }
  ~LocaleVariables() {
    for (int i = 0; i < 3; ++i) {
      if (had_[i]) {
        ::setenv(kNames[i], old_[i].c_str(), 1);
      } else {
        ::unsetenv(kNames[i]);
      }
    }
  }
  LocaleVariables(const LocaleVariables&) = delete;
  LocaleVariables& operator=(const LocaleVariables&) = delete;

  static constexpr const char* kNames[3] = {"LC_ALL", "LC_CTYPE", "LANG"};

private:
  bool had_[3] = {};
  std::string old_[3];
};

TEST(Charset, Utf8WhenTheLocaleSaysSo) {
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
  const std::string before = std::setlocale(LC_CTYPE, nullptr);
  for (const auto& k : cases) {
    LocaleVariables saved;
    const char* values[3] = {k.lc_all, k.lc_ctype, k.lang};
    for (int i = 0; i < 3; ++i) {
      if (values[i] != nullptr) ::setenv(LocaleVariables::kNames[i], values[i], 1);
    }
    EXPECT_EQ(locale_uses_utf8(), k.utf8)
        << (k.lc_all ? k.lc_all : "-") << " " << (k.lc_ctype ? k.lc_ctype : "-") << " " << (k.lang ? k.lang : "-");
    EXPECT_EQ(std::setlocale(LC_CTYPE, nullptr), before) << "the program's own locale is left as it was";
  }
}

}  // namespace
}  // namespace platform
