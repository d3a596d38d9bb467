// Runs a fuzz target's entry point on every input kept in its corpus
// directory (fuzz/corpus/<target>/): the seeds, and every input that once
// made a target fail, stay regression cases of the ordinary test suite,
// in the Release build and under the sanitizers. A failing input crashes
// or traps, which fails the test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

std::vector<std::string> corpus_files() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(FUZZ_CORPUS_DIR, ec))
    if (e.is_regular_file()) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

class CorpusInput : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusInput, RunsCleanly) {
  std::ifstream in(fs::path(FUZZ_CORPUS_DIR) / GetParam(), std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(LLVMFuzzerTestOneInput(bytes.data(), bytes.size()), 0);
}

INSTANTIATE_TEST_SUITE_P(Corpus, CorpusInput, ::testing::ValuesIn(corpus_files()), [](const auto& p) {
  std::string name = p.param;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
});

}  // namespace
