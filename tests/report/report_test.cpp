// The report's own parts: the Newick reader of its figures, the drawing of
// a tree (scale, hidden names of a large tree, dated positions) and the
// page for a summary with nothing to draw or with members it does not know.
#include "report/report.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "report/figures.h"
#include "report/newick.h"

namespace {

TEST(ReadDrawTree, NamesLengthsLabelsAndAges) {
  struct Case {
    const char* text;
    size_t nodes;
    std::vector<std::string> names;  // in the order of the text
    std::vector<std::string> lengths;
  };
  const std::vector<Case> cases = {
      {"(A:0.1,B:0.2,(C:0.3,D:0.4)95:0.05);",
       6,
       {"", "A", "B", "95", "C", "D"},
       {"", "0.1", "0.2", "0.05", "0.3", "0.4"}},
      {"('a b':1e-3,'it''s':2)x;", 3, {"x", "a b", "it's"}, {"", "1e-3", "2"}},
      {" ( A : 0.5 , B : 0.25 ) ; ", 3, {"", "A", "B"}, {"", "0.5", "0.25"}},
      {"((A,B),C);", 5, {"", "", "A", "B", "C"}, {"", "", "", "", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::vector<DrawNode> t = ReadDrawTree(c.text);
    ASSERT_EQ(t.size(), c.nodes);
    for (size_t v = 0; v < t.size(); v++) {
      EXPECT_EQ(t[v].name, c.names[v]) << v;
      EXPECT_EQ(t[v].length, c.lengths[v]) << v;
      if (v) {
        EXPECT_LT(t[v].father, static_cast<int>(v));
      }
    }
  }
  // A dated tree: ages and their intervals from the comments after the nodes.
  const std::vector<DrawNode> d = ReadDrawTree(
      "((A[&age=0]:1.5,B[&age=0.5]:1)[&age=1.5,age_95%_CI={1.25,1.75}]:0.5,C[&age=0]:2)[&age=2];");
  ASSERT_EQ(d.size(), 5u);
  EXPECT_TRUE(d[0].hasAge && !d[0].hasInterval);
  EXPECT_DOUBLE_EQ(d[0].age, 2);
  EXPECT_TRUE(d[1].hasInterval);
  EXPECT_DOUBLE_EQ(d[1].age, 1.5);
  EXPECT_DOUBLE_EQ(d[1].lo, 1.25);
  EXPECT_DOUBLE_EQ(d[1].hi, 1.75);
  EXPECT_DOUBLE_EQ(d[3].age, 0.5);
  // No tree: nothing to draw.
  for (const char* bad : {"", "A;", "((A,B);", "(A,B));", "(A,B)C,D)"})
    EXPECT_TRUE(ReadDrawTree(bad).empty()) << bad;
}

// The number of elements of the class in the figure.
size_t Count(const std::string& svg, const std::string& what) {
  size_t n = 0;
  for (size_t i = svg.find(what); i != std::string::npos; i = svg.find(what, i + 1)) n++;
  return n;
}

TEST(TreeFigure, LargeTreesHideTheirNamesAndSayHowMany) {
  for (int ntip : {5, NAMED_TIPS_MAX, NAMED_TIPS_MAX + 1, 1000}) {
    SCOPED_TRACE(ntip);
    // A caterpillar of ntip tips, the names unlike any word of the figure.
    std::string nwk = "(T0:1,T1:1)";
    for (int i = 2; i < ntip; i++) nwk = "(" + nwk + ":1,T" + std::to_string(i) + ":1)";
    const std::vector<DrawNode> t = ReadDrawTree(nwk + ";");
    const std::string svg = TreeFigure("f", t, false, "");
    EXPECT_EQ(Count(svg, "<line class=\"br\""), t.size() - 1);
    const bool named = ntip <= NAMED_TIPS_MAX;
    EXPECT_EQ(Count(svg, "<text class=\"tip\""), named ? static_cast<size_t>(ntip) : 0u);
    EXPECT_EQ(
        svg.find(std::to_string(ntip) + " taxa: names hidden at this size") != std::string::npos,
        !named);
  }
}

TEST(TreeFigure, DatedNodesStandAtTheirAges) {
  const std::vector<DrawNode> t =
      ReadDrawTree("((A[&age=0]:3,B[&age=1]:2)[&age=3,age_95%_CI={2,5}]:1,C[&age=0]:4)[&age=4];");
  const std::string svg = TreeFigure("d", t, true, "years");
  // The axis runs from the oldest bound (5, beyond the root's age) to 0.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(svg, m, std::regex("data-px-per-unit=\"([^\"]+)\"")));
  const double scale = std::stod(m[1]);
  EXPECT_NEAR(scale, 620.0 / 5, 1e-9);
  ASSERT_TRUE(std::regex_search(svg, m, std::regex("data-age=\"3\" cx=\"([^\"]+)\"")));
  EXPECT_NEAR(std::stod(m[1]), 12 + (5 - 3) * scale, 0.005);
  ASSERT_TRUE(std::regex_search(
      svg, m, std::regex("<rect class=\"ci\" x=\"([^\"]+)\" y=\"[^\"]+\" width=\"([^\"]+)\"")));
  EXPECT_NEAR(std::stod(m[1]), 12, 0.005);         // the upper bound 5 at the axis's start
  EXPECT_NEAR(std::stod(m[2]), 3 * scale, 0.005);  // 5 - 2
  EXPECT_NE(svg.find("age (years)"), std::string::npos);
  EXPECT_EQ(svg.find("class=\"tick date\""), std::string::npos);
  // With tip dates the dates stand below the ages, each at its own age:
  // 2016 is age 4.5 for a sample of 2020.5.
  const std::string withDates = TreeFigure("d", t, true, "years", 2020.5);
  ASSERT_TRUE(std::regex_search(
      withDates, m,
      std::regex(
          "class=\"tick date\" x=\"([^\"]+)\" y=\"[^\"]+\" text-anchor=\"middle\">2016</text>")));
  EXPECT_NEAR(std::stod(m[1]), 12 + (5 - 4.5) * scale, 0.005);
}

TEST(ReportPage, SummaryWithoutFitsOrWithUnknownMembersGivesAPage) {
  for (const char* text :
       {R"({"datasets": []})", R"({})",
        R"({"datasets": [{"dataset": 1, "trees": [{"tree": 1, "newick": "not a tree", "lnL": null}],
            "search": {"stages": []}, "model_test": {"what": 1}}], "dating": null, "model_test": [{"model": "JC69"}]})"}) {
    SCOPED_TRACE(text);
    const std::string page = ReportPage(nlohmann::ordered_json::parse(text));
    EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_NE(page.find("</html>"), std::string::npos);
    EXPECT_EQ(page.find("<svg class=\"fig tree\""), std::string::npos);
  }
}

TEST(ReportPage, ModelChoiceIsDrawnByEachCriterion) {
  const auto run = nlohmann::ordered_json::parse(R"({"datasets": [], "model_test": {"models": [
      {"model": "JC69", "AIC": 120.5, "BIC": 130.25}, {"model": "HKY85", "AIC": 100.5, "BIC": 131.5}]}})");
  const std::string page = ReportPage(run);
  EXPECT_EQ(Count(page, "<svg class=\"fig bars\""), 2u);  // AIC and BIC; no AICc given
  // The differences from the best of each criterion, as text beside the chart.
  EXPECT_NE(page.find("<td>20.000000</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>1.250000</td>"), std::string::npos);
}

TEST(Esc, MarkupOfNamesIsText) {
  EXPECT_EQ(Esc("a<b>&\"c\""), "a&lt;b&gt;&amp;&quot;c&quot;");
  const std::string svg = TreeFigure("e", ReadDrawTree("('<i>x</i>':1,'&y':2);"), false, "");
  EXPECT_EQ(svg.find("<i>"), std::string::npos);
  EXPECT_NE(svg.find("&lt;i&gt;x&lt;/i&gt;"), std::string::npos);
}

}  // namespace
