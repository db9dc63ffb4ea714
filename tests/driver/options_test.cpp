// The option table against what it feeds: the README's list of keys, the
// defaults of the settings record, the tables the ranges stand for.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "core/com.h"
#include "driver/controlfile_options.h"
#include "util/alphabet.h"

namespace {

// Captures what PrintOptionList writes into a string by way of a memory stream that allocates its
// own buffer. The caller gets a copy, since the buffer is freed here.
std::string OptionListText() {
  char* buf = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&buf, &size);
  PrintOptionList(f);
  // The close has to come before buf and size are read: open_memstream brings both up to date only
  // on a flush or a close.
  fclose(f);
  std::string s(buf, size);
  free(buf);
  return s;
}

TEST(OptionTable, ReadmeListsTheKeysOfTheTable) {
  std::ifstream in(std::string(TAVORN_SOURCE_DIR) + "/README.md");
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string readme = ss.str();
  // The opening marker takes in the code fence and its line end, and the closing marker starts
  // with the other fence, so the compared text is exactly the lines between the fences.
  const std::string open =
      "<!-- option list: written from the program's option table; a test compares the two "
      "-->\n```\n";
  const std::string close = "```\n<!-- end of option list -->";
  const size_t a = readme.find(open), b = readme.find(close);
  ASSERT_NE(a, std::string::npos);
  ASSERT_NE(b, std::string::npos);
  EXPECT_EQ(readme.substr(a + open.size(), b - a - open.size()), OptionListText())
      << "write the list of tavorn --help into README.md";
}

TEST(OptionTable, EveryKeyOnceWithOnePlace) {
  std::set<std::string> keys;
  for (const OptionSpec& o : OptionTable()) {
    SCOPED_TRACE(o.key);
    EXPECT_TRUE(keys.insert(o.key).second) << "key twice";
    // Each comparison counts as 0 or 1, so the sum is the number of places an option is tied to.
    int places = (o.text != nullptr) + (o.whole != nullptr) + (o.real != nullptr) +
                 (o.wholeOutside != nullptr) + (o.realOutside != nullptr);
    EXPECT_EQ(places, 1);
    EXPECT_EQ(o.kind == OptionKind::TEXT, o.text != nullptr);
    EXPECT_EQ(o.kind == OptionKind::WHOLE, o.whole != nullptr || o.wholeOutside != nullptr);
    // Compares addresses, so the lookup has to return the table's own entry; an equal copy would
    // fail.
    EXPECT_EQ(FindOption(o.key), &o);
    EXPECT_GT(strlen(o.help), 10u);
  }
  // A fixed count: adding or removing an option means changing this number too.
  EXPECT_EQ(keys.size(), 34u);
}

// The defaults shown are those the run starts from.
TEST(OptionTable, DefaultsAreTheStartOfARun) {
  ResetSettings();
  for (const OptionSpec& o : OptionTable()) {
    SCOPED_TRACE(o.key);
    // Stays 0 for an option without a number field, so OptionDefault has to return 0 for a text
    // option.
    double now = 0;
    if (int* f = WholeField(o)) now = *f;
    if (o.real) now = com.*o.real;
    if (o.realOutside) now = *o.realOutside;
    EXPECT_EQ(OptionDefault(o), now);
  }
  EXPECT_EQ(OptionDefault(*FindOption("kappa")), 5.0);
  EXPECT_EQ(OptionDefault(*FindOption("fix_alpha")), 1);
  EXPECT_EQ(OptionDefault(*FindOption("Small_Diff")), 1e-6);
}

// A range is the one of the tables the value indexes.
TEST(OptionTable, RangesMatchTheTablesTheyIndex) {
  // The upper bound is inclusive, hence the last index and not the size of the table.
  EXPECT_EQ(FindOption("icode")->hi, static_cast<double>(GeneticCode.size() - 1));
  EXPECT_EQ(FindOption("model")->hi, static_cast<double>(std::size(ModelNames) - 1));
  EXPECT_EQ(FindOption("Mgene")->hi, static_cast<double>(std::size(MgeneNames) - 1));

  // A value between the bounds can still be refused: clock takes 3 and 6 but not 4. kappa takes -7
  // because it has no range, which is also why its text of values is empty.
  struct {
    const char* key;
    double v;
    bool taken;
  } cases[] = {{"clock", 3, true},  {"clock", 4, false},  {"clock", 6, true},
               {"clock", 7, false}, {"clock", -1, false}, {"rho", 1, true},
               {"rho", -1, true},   {"rho", 1.01, false}, {"nhomo", 5, true},
               {"nhomo", 6, false}, {"nhomo", -1, false}, {"ncatG", 40, true},
               {"ncatG", 1, false}, {"kappa", -7, true}};
  for (const auto& c : cases)
    EXPECT_EQ(OptionAccepts(*FindOption(c.key), c.v), c.taken) << c.key << " " << c.v;
  EXPECT_EQ(OptionValuesText(*FindOption("clock")), "0, 1, 2, 3, 5 or 6");
  EXPECT_EQ(OptionValuesText(*FindOption("rho")), "-1 to 1");
  EXPECT_EQ(OptionValuesText(*FindOption("kappa")), "");
}

}  // namespace
