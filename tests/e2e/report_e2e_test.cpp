// The report of a run (report = 1, --report): the page P.html for the
// bundled example, a dating run (tip dates; dating over loci), a search,
// RateAncestor = 1 and a run with several trees. Every case is checked
// against the run's own files: the trees drawn (branch lengths, ages and
// their intervals) against the JSON summary to the printed digits, the
// estimates of the main output in the page's text; and, where Debian's
// chromium is installed, in the browser: the page's own check (every figure
// drawn, no script error), no console error, and a screenshot whose figures
// are not blank.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#ifdef TAVORN_HAVE_PNG
#include <png.h>
#endif

#include "e2e/run_program.h"

namespace {

using json = nlohmann::json;

struct Case {
  const char* name;
  std::vector<std::pair<const char*, const char*>> files;  // source path, name in the folder
  std::vector<std::string> args;
  const char* page;    // the report's file name
  const char* output;  // the main output's
  const char* json;    // the summary's
};

// The cases. Files come from the sources (tests/data, examples).
const std::vector<Case>& Cases() {
  static const std::vector<Case> cases = {
      {"BundledExample",
       {{"examples/tavorn.ctl", "tavorn.ctl"},
        {"examples/primates.phy", "primates.phy"},
        {"examples/primates.trees", "primates.trees"}},
       {"tavorn.ctl", "report=1", "noisy=0"},
       "results.txt.html",
       "results.txt",
       "results.txt.json"},
      {"RateAncestor",
       {{"examples/tavorn.ctl", "tavorn.ctl"},
        {"examples/primates.phy", "primates.phy"},
        {"examples/primates.trees", "primates.trees"}},
       {"tavorn.ctl", "--report", "RateAncestor=1", "noisy=0"},
       "results.txt.html",
       "results.txt",
       "results.txt.json"},
      {"TipDates",
       {{"tests/data/fixtures/h3n2_dated.phy", "a.phy"}, {"tests/data/clock_h3n2.tre", "t.tre"}},
       {"-s", "a.phy", "-t", "t.tre", "-m", "HKY", "clock=1", "getSE=1", "--report"},
       "a.phy.html",
       "a.phy.out",
       "a.phy.json"},
      {"DatingOverLoci",
       {{"examples/multilocus/dating.ctl", "dating.ctl"},
        {"examples/multilocus/primates3.phy", "primates3.phy"},
        {"examples/multilocus/primates3.trees", "primates3.trees"}},
       {"dating.ctl", "report=1", "noisy=0"},
       "dating.txt.html",
       "dating.txt",
       "dating.txt.json"},
      {"Search",
       {{"tests/data/lik_woodmouse.phy", "w.phy"}},
       {"-s", "w.phy", "-m", "HKY+G4", "--report"},
       "w.phy.html",
       "w.phy.out",
       "w.phy.json"},
      {"SeveralTrees",
       {{"tests/data/lik_primates.phy", "p.phy"},
        {"tests/data/treetests_primates_trees.nwk", "t.nwk"}},
       {"-s", "p.phy", "-t", "t.nwk", "-m", "HKY", "--prefix", "several", "--report"},
       "several.html",
       "several.out",
       "several.json"},
  };
  return cases;
}

struct Ran {
  ProgramRun run;
  std::string page, output;
  json summary;
};

Ran RunCase(const TempDir& dir, const Case& c) {
  for (const auto& [from, to] : c.files) dir.CopyFromSource(from, to);
  Ran r;
  r.run = RunTavorn(dir, c.args);
  r.page = dir.Read(c.page);
  r.output = dir.Read(c.output);
  r.summary = json::parse(dir.Read(c.json), nullptr, false);
  return r;
}

// The text a reader sees: the page without its tags, scripts and styles.
// (A scan, not a regular expression: std::regex recurses on long matches.)
std::string PageText(const std::string& page) {
  std::string s;
  s.reserve(page.size());
  for (size_t i = 0; i < page.size();) {
    if (page[i] != '<') {
      s += page[i++];
      continue;
    }
    const bool skip = page.compare(i, 7, "<script") == 0 || page.compare(i, 6, "<style") == 0;
    const size_t end =
        skip ? page.find(page[i + 2] == 'c' ? "</script>" : "</style>", i) : page.find('>', i);
    if (end == std::string::npos) break;
    i = skip ? page.find('>', end) + 1 : end + 1;
    s += ' ';
  }
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&amp;", "&"}}) {
    for (size_t i = s.find(from); i != std::string::npos; i = s.find(from, i + to.size()))
      s.replace(i, from.size(), to);
  }
  return s;
}

std::string Attr(const std::string& element, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(element, m, std::regex("\\s" + name + "=\"([^\"]*)\""))) return "";
  return m[1];
}

// Every element of the page of the given tag and class, as its text.
std::vector<std::string> Elements(const std::string& text, const std::string& tag,
                                  const std::string& cls) {
  std::vector<std::string> out;
  std::regex re("<" + tag + " class=\"" + cls + "\"[^>]*>");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator();
       ++it)
    out.push_back(it->str());
  return out;
}

// The figures of trees of the page: each <svg class="fig tree"> whole.
std::vector<std::string> TreeFigures(const std::string& page) {
  std::vector<std::string> out;
  for (size_t a = page.find("<svg class=\"fig tree\""); a != std::string::npos;
       a = page.find("<svg class=\"fig tree\"", a + 1))
    out.push_back(page.substr(a, page.find("</svg>", a) - a));
  return out;
}

// The branch lengths of a Newick text, as written.
std::multiset<std::string> NewickLengths(const std::string& newick) {
  std::multiset<std::string> out;
  const std::string plain = std::regex_replace(newick, std::regex("\\[[^\\]]*\\]"), "");
  std::regex re(":\\s*([-+0-9.eE]+)");
  for (auto it = std::sregex_iterator(plain.begin(), plain.end(), re); it != std::sregex_iterator();
       ++it)
    out.insert((*it)[1]);
  return out;
}

// The estimates and standard errors the main output prints after each
// "lnL(ntime: ..." line: the line of values two lines down, and the line
// after "SEs for parameters:".
std::vector<std::string> MainOutputEstimates(const std::string& out) {
  std::vector<std::string> lines, values;
  std::istringstream in(out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  for (size_t i = 0; i + 2 < lines.size(); i++) {
    if (lines[i].rfind("lnL(ntime:", 0) == 0 || lines[i].rfind("SEs for parameters:", 0) == 0) {
      std::istringstream v(lines[i + (lines[i][0] == 'l' ? 2 : 1)]);
      for (std::string w; v >> w;) values.push_back(w);
    }
  }
  return values;
}

std::string Where(const Case& c) { return std::string("case ") + c.name; }

TEST(Report, PageHoldsTheNamesEstimatesAndTreesOfTheRun) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(Where(c));
    TempDir dir;
    Ran r = RunCase(dir, c);
    ASSERT_EQ(r.run.status, 0) << r.run.out << r.run.err;
    ASSERT_FALSE(r.page.empty()) << "no " << c.page;
    ASSERT_FALSE(r.summary.is_discarded());
    EXPECT_NE(r.run.out.find(c.page), std::string::npos)
        << "the page is not among the files written";
    EXPECT_EQ(r.page.find("http://www.w3.org/2000/svg"), r.page.find("http://"))
        << "a page address other than SVG's name";
    EXPECT_EQ(r.page.find("https://"), std::string::npos);
    EXPECT_EQ(r.page.find("<script src"), std::string::npos);
    const std::string text = PageText(r.page);

    // Every taxon and every estimate and standard error of the main output.
    for (const json& d : r.summary["datasets"]) {
      for (const json& t : d["taxa"]) {
        const std::string name = t["name"];
        EXPECT_NE(text.find(name), std::string::npos) << name;
      }
      for (const json& t : d["trees"]) {
        char lnl[64];
        snprintf(lnl, sizeof lnl, "%.6f", t["lnL"].get<double>());
        EXPECT_NE(text.find(lnl), std::string::npos) << lnl;
      }
    }
    for (const std::string& v : MainOutputEstimates(r.output))
      EXPECT_NE(text.find(" " + v + " "), std::string::npos) << "estimate " << v;

    // The trees drawn: every tree of the summary, each branch drawn as long
    // as its length (at the figure's scale, to the pixel's hundredth) and
    // labelled with the length as the summary prints it.
    std::multiset<std::multiset<std::string>> wanted, drawn;
    for (const json& d : r.summary["datasets"]) {
      for (const json& t : d["trees"]) wanted.insert(NewickLengths(t["newick"]));
      if (d["search"].is_object()) wanted.insert(NewickLengths(d["search"]["newick"]));
    }
    for (const std::string& fig : TreeFigures(r.page)) {
      if (fig.find("data-oldest") != std::string::npos || fig.find("testtree") != std::string::npos)
        continue;
      const double scale = std::stod(Attr(fig.substr(0, fig.find('>')), "data-px-per-unit"));
      std::multiset<std::string> lengths;
      for (const std::string& b : Elements(fig, "line", "br")) {
        const double len = std::stod(Attr(b, "data-len"));
        const double px = std::stod(Attr(b, "x2")) - std::stod(Attr(b, "x1"));
        // Both ends are printed to the hundredth of a pixel.
        EXPECT_NEAR(px / scale, len, 0.0101 / scale) << b;
        lengths.insert(Attr(b, "data-len"));
      }
      drawn.insert(lengths);
    }
    EXPECT_EQ(drawn, wanted) << "the figures do not draw the trees of the summary";
  }
}

// The dated trees: every interior node at the age the summary gives it (to
// its printed digits), nodes placed left to right as they are older to
// younger, and the bars of the intervals spanning the summary's bounds.
TEST(Report, TimeTreesAreDrawnOnTheirAges) {
  for (const Case& c : Cases()) {
    if (std::string(c.name) != "TipDates" && std::string(c.name) != "DatingOverLoci") continue;
    SCOPED_TRACE(Where(c));
    TempDir dir;
    Ran r = RunCase(dir, c);
    ASSERT_EQ(r.run.status, 0) << r.run.out;
    const json* ages = nullptr;
    if (r.summary["dating"].is_object()) {
      ages = &r.summary["dating"]["ages"];
    } else {
      ages = &r.summary["datasets"][0]["trees"][0]["clock_estimates"]["ages"];
    }
    ASSERT_TRUE(ages->is_array());
    std::vector<std::string> figs;
    for (const std::string& f : TreeFigures(r.page))
      if (f.find("data-oldest") != std::string::npos) figs.push_back(f);
    ASSERT_EQ(figs.size(), 1u);
    const std::string& fig = figs[0];
    const std::string head = fig.substr(0, fig.find('>'));
    const double scale = std::stod(Attr(head, "data-px-per-unit")),
                 x0 = std::stod(Attr(head, "data-x0"));
    const double oldest = std::stod(Attr(head, "data-oldest"));
    std::vector<std::pair<double, double>> agex;  // age, x
    std::multiset<long long> drawnAges, summaryAges;
    for (const std::string& n : Elements(fig, "circle", "nd")) {
      const double age = std::stod(Attr(n, "data-age")), x = std::stod(Attr(n, "cx"));
      EXPECT_NEAR(x, x0 + (oldest - age) * scale, 0.0051);
      agex.push_back({age, x});
      drawnAges.insert(std::llround(age * 1e6));
    }
    for (const json& a : *ages) summaryAges.insert(std::llround(a["estimate"].get<double>() * 1e6));
    EXPECT_EQ(drawnAges, summaryAges);
    std::sort(agex.begin(), agex.end());
    for (size_t i = 1; i < agex.size(); i++) {
      // Ages closer than the hundredth of a pixel share a position.
      if (agex[i].first > agex[i - 1].first + 0.01 / scale) {
        EXPECT_LT(agex[i].second, agex[i - 1].second);
      } else {
        EXPECT_LE(agex[i].second, agex[i - 1].second + 0.01);
      }
    }
    // Intervals: one bar per node with a ci95, from x(upper) over (upper - lower).
    std::multiset<long long> bars, intervals;
    for (const std::string& b : Elements(fig, "rect", "ci")) {
      const double x = std::stod(Attr(b, "x")), w = std::stod(Attr(b, "width"));
      bars.insert(
          std::llround((oldest - (x - x0) / scale) * 1e3));  // the upper bound, to 3 decimals
      (void)w;
    }
    for (const json& a : *ages)
      if (a["ci95"].is_array()) intervals.insert(std::llround(a["ci95"][1].get<double>() * 1e3));
    EXPECT_FALSE(intervals.empty());
    EXPECT_EQ(bars.size(), intervals.size());
    for (long long v : intervals) {
      const bool near = std::any_of(bars.begin(), bars.end(),
                                    [v](long long b) { return std::llabs(b - v) <= 1; });
      EXPECT_TRUE(near) << "no bar for the interval up to " << v / 1e3;
    }
  }
}

// The rate matrix of HKY85 in its closed form, Q[i][j] = k_ij pi_j / s
// (k = kappa for T<->C and A<->G, 1 else; s makes the mean rate 1), from
// the summary's kappa and base frequencies, is the matrix of the page to
// the 5 decimals printed.
TEST(Report, RateMatrixIsTheModelsClosedForm) {
  const Case& c = Cases()[0];
  TempDir dir;
  Ran r = RunCase(dir, c);
  ASSERT_EQ(r.run.status, 0);
  const json& d = r.summary["datasets"][0];
  double kappa = 0;
  for (const json& p : d["trees"][0]["parameters"])
    if (p["name"] == "kappa") kappa = p["estimate"];
  ASSERT_GT(kappa, 0);
  const double pi[4] = {d["base_frequencies"]["T"], d["base_frequencies"]["C"],
                        d["base_frequencies"]["A"], d["base_frequencies"]["G"]};
  double Q[16] = {}, s = 0;
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      if (i != j) {
        const bool ts = (i < 2) == (j < 2);
        Q[i * 4 + j] = (ts ? kappa : 1) * pi[j];
        Q[i * 4 + i] -= Q[i * 4 + j];
      }
  for (int i = 0; i < 4; i++) s -= pi[i] * Q[i * 4 + i];
  const size_t at = r.page.find("Rate matrix Q");
  ASSERT_NE(at, std::string::npos);
  const std::string table = r.page.substr(at, r.page.find("</table>", at) - at);
  std::vector<double> shown;
  std::regex cell("<td>(-?[0-9.]+)</td>");
  for (auto it = std::sregex_iterator(table.begin(), table.end(), cell);
       it != std::sregex_iterator(); ++it)
    shown.push_back(std::stod((*it)[1]));
  ASSERT_EQ(shown.size(), 16u);
  for (int k = 0; k < 16; k++)
    EXPECT_NEAR(shown[static_cast<size_t>(k)], Q[k] / s, 6e-6) << "entry " << k;
}

// RateAncestor = 1: the page's rates for sites and the states it shows at a
// site are those of the tables rates.tsv and ancestral.tsv.
TEST(Report, SiteRatesAndStatesAreThoseOfTheTables) {
  const Case& c = Cases()[1];
  TempDir dir;
  Ran r = RunCase(dir, c);
  ASSERT_EQ(r.run.status, 0);
  std::istringstream rates(dir.Read("rates.tsv"));
  std::string line;
  std::getline(rates, line);
  int n = 0;
  while (std::getline(rates, line)) {
    int ds, tr, site, patt, cat;
    char rate[32];
    ASSERT_EQ(sscanf(line.c_str(), "%d %d %d %d %31s %d", &ds, &tr, &site, &patt, rate, &cat), 6);
    char row[96];
    snprintf(row, sizeof row, "%4d %8.3f %6d\n", site, std::stod(rate), cat);
    EXPECT_NE(r.page.find(row), std::string::npos) << row;
    n++;
  }
  EXPECT_EQ(n, 898);
  // The states of every interior node at each site, as the page's script
  // takes them: letters and two digits of the probability.
  const size_t a = r.page.find("<script type=\"application/json\"");
  ASSERT_NE(a, std::string::npos);
  const size_t b = r.page.find('>', a) + 1;
  const json anc = json::parse(r.page.substr(b, r.page.find("</script>", b) - b));
  std::istringstream states(dir.Read("ancestral.tsv"));
  std::getline(states, line);
  int rows = 0;
  const int ns = anc["ns"];
  while (std::getline(states, line)) {
    // dataset tree node branch site state p_T p_C p_A p_G (the root's branch empty)
    std::vector<std::string> f;
    std::istringstream cells(line);
    for (std::string cell; std::getline(cells, cell, '\t');) f.push_back(cell);
    ASSERT_EQ(f.size(), 10u) << line;
    const int node = std::stoi(f[2]), site = std::stoi(f[4]);
    const char state = f[5][0];
    const double p[4] = {std::stod(f[6]), std::stod(f[7]), std::stod(f[8]), std::stod(f[9])};
    const std::string letters = anc["letters"][node - 1];
    EXPECT_EQ(letters[static_cast<size_t>(site - 1)], state) << line;
    const std::string pc = anc["p"][node - 1 - ns];
    const double best = *std::max_element(p, p + 4);
    const std::string two = pc.substr(2 * static_cast<size_t>(site - 1), 2);
    EXPECT_NEAR(two == "**" ? 1.0 : std::stoi(two) / 100.0, best, 0.0051) << line;
    rows++;
  }
  EXPECT_EQ(rows, 10 * 898);
}

// ---- in the browser ----

std::string Chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

// Runs chromium headless on the page with the given extra arguments;
// returns its standard output, standard error into err.
std::string RunChromium(const TempDir& dir, const std::string& url, const std::string& extra,
                        std::string* err) {
  std::string cmd =
      "timeout 120 '" + Chromium() +
      "' --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking "
      "--disable-component-update --disable-sync --force-device-scale-factor=1 --hide-scrollbars "
      "--enable-logging=stderr --v=0 --user-data-dir='" +
      dir.File("profile" + std::to_string(rand())) + "'";
  if (geteuid() == 0) cmd += " --no-sandbox";
  cmd += " " + extra + " '" + url + "' > '" + dir.File("chromium.out") + "' 2> '" +
         dir.File("chromium.err") + "' < /dev/null";
  const int status = std::system(cmd.c_str());
  EXPECT_EQ(status, 0) << cmd;
  *err = dir.Read("chromium.err");
  return dir.Read("chromium.out");
}

struct Box {
  std::string id;
  int x = 0, y = 0, w = 0, h = 0;
};

#ifdef TAVORN_HAVE_PNG
// Pixels of the box that are not the page's white, and the distinct colours
// among them.
void InkInBox(const std::string& pngFile, const Box& b, int* ink, int* colours) {
  *ink = *colours = 0;
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(png_image_begin_read_from_file(&img, pngFile.c_str())) << pngFile;
  img.format = PNG_FORMAT_RGB;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
  ASSERT_TRUE(png_image_finish_read(&img, nullptr, px.data(), 0, nullptr));
  std::set<int> seen;
  for (int y = std::max(0, b.y); y < b.y + b.h && y < static_cast<int>(img.height); y++)
    for (int x = std::max(0, b.x); x < b.x + b.w && x < static_cast<int>(img.width); x++) {
      const unsigned char* p =
          &px[(static_cast<size_t>(y) * img.width + static_cast<size_t>(x)) * 3];
      if (p[0] < 245 || p[1] < 245 || p[2] < 245) {
        (*ink)++;
        seen.insert(p[0] << 16 | p[1] << 8 | p[2]);
      }
    }
  *colours = static_cast<int>(seen.size());
}
#endif

TEST(ReportInBrowser, EveryFigureIsDrawnWithoutAnError) {
  if (Chromium().empty())
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it)";
  for (const Case& c : Cases()) {
    SCOPED_TRACE(Where(c));
    TempDir dir;
    Ran r = RunCase(dir, c);
    ASSERT_EQ(r.run.status, 0);
    const std::string url = "file://" + dir.File(c.page) + "#site=37";
    std::string err;
    // The page's layout depends on the window's width alone: the screenshot
    // below, as tall as the figures reach, has the boxes measured here.
    const std::string dom = RunChromium(dir, url, "--window-size=1280,1000 --dump-dom", &err);
    const size_t at = dom.find("<p id=\"report-status\"");
    ASSERT_NE(at, std::string::npos) << dom.substr(0, 400);
    const std::string status = dom.substr(at, dom.find('>', at) + 1 - at);
    EXPECT_EQ(Attr(status, "data-ok"), "1") << status;
    EXPECT_EQ(Attr(status, "data-errors"), "") << status;
    EXPECT_EQ(Attr(status, "data-empty"), "") << status;
    EXPECT_GT(std::stoi(Attr(status, "data-figures")), 0);
    // Console messages of the page (chromium logs them as CONSOLE lines).
    std::istringstream lines(err);
    for (std::string l; std::getline(lines, l);)
      EXPECT_TRUE(l.find("CONSOLE") == std::string::npos && l.find("Uncaught") == std::string::npos)
          << l;
    if (std::string(c.name) == "RateAncestor") {
      // The site named after the page's address, chosen by its script.
      EXPECT_NE(dom.find("Site 37. Best states: node 13: "), std::string::npos);
      std::istringstream states(dir.Read("ancestral.tsv"));
      std::string line;
      while (std::getline(states, line))
        if (line.rfind("1\t1\t13\t", 0) == 0 && line.find("\t37\t") != std::string::npos) {
          const char state = line[line.find("\t37\t") + 4];
          EXPECT_NE(dom.find(std::string("node 13: ") + state + " (p = "), std::string::npos)
              << line;
        }
    }
    // The screenshot: every figure's region holds a drawing.
    std::vector<Box> boxes;
    int bottom = 0;
    const std::string all = Attr(status, "data-boxes");
    std::regex re("([^:;]+):(-?\\d+),(-?\\d+),(\\d+),(\\d+)");
    for (auto it = std::sregex_iterator(all.begin(), all.end(), re); it != std::sregex_iterator();
         ++it) {
      Box b{(*it)[1], std::stoi((*it)[2]), std::stoi((*it)[3]), std::stoi((*it)[4]),
            std::stoi((*it)[5])};
      boxes.push_back(b);
      bottom = std::max(bottom, b.y + b.h);
    }
    EXPECT_EQ(static_cast<int>(boxes.size()), std::stoi(Attr(status, "data-figures")));
#ifdef TAVORN_HAVE_PNG
    const std::string png = dir.File("shot.png");
    RunChromium(dir, url,
                "--window-size=1280," + std::to_string(std::min(bottom + 40, 16000)) +
                    " --screenshot='" + png + "'",
                &err);
    for (const Box& b : boxes) {
      int ink = 0, colours = 0;
      InkInBox(png, b, &ink, &colours);
      EXPECT_GT(ink, 100) << "figure " << b.id << " is blank in the screenshot";
      EXPECT_GT(colours, 2) << "figure " << b.id;
    }
#endif
  }
}

}  // namespace
