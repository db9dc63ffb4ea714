// tavorn87 computes with the x87 unit, tavorn with SSE2 scalar arithmetic,
// and both give the same results up to rounding.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/run_program.h"

namespace {

// The mnemonics of one function of a program, from its disassembly.
std::multiset<std::string> Mnemonics(const std::string& bin, const std::string& symbol) {
  std::string cmd =
      "objdump -d --no-show-raw-insn --disassemble=" + symbol + " '" + bin + "' 2>/dev/null";
  std::multiset<std::string> ops;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return ops;
  char line[512];
  bool inside = false;
  while (fgets(line, sizeof line, p)) {
    std::string l = line;
    if (l.find("<" + symbol + ">:") != std::string::npos) {
      inside = true;
      continue;
    }
    size_t colon = l.find(":\t");
    if (!inside || colon == std::string::npos) continue;
    std::istringstream in(l.substr(colon + 2));
    std::string op;
    if (in >> op) ops.insert(op);
  }
  pclose(p);
  return ops;
}

bool AnyOf(const std::multiset<std::string>& ops, const std::vector<std::string>& prefixes) {
  for (const auto& op : ops)
    for (const auto& pre : prefixes)
      if (op.rfind(pre, 0) == 0) return true;
  return false;
}

const std::vector<std::string> X87 = {"fadd", "fmul", "fsub", "fdiv", "fsqrt"};
const std::vector<std::string> SSE_SCALAR = {"addsd", "mulsd", "subsd", "divsd", "sqrtsd"};

TEST(X87, NumericsFunctionsUseTheirArithmetic) {
  // VecInnerProduct and VecDistance (multiplications, additions, a square root)
  for (const char* symbol : {"_Z15VecInnerProductPKdS0_i", "_Z11VecDistancePKdS0_i"}) {
    SCOPED_TRACE(symbol);
    auto sse = Mnemonics(TAVORN_BIN, symbol);
    auto x87 = Mnemonics(TAVORN87_BIN, symbol);
    ASSERT_FALSE(sse.empty()) << "no disassembly of " << symbol << " in tavorn";
    ASSERT_FALSE(x87.empty()) << "no disassembly of " << symbol << " in tavorn87";
    EXPECT_TRUE(AnyOf(x87, X87));
    EXPECT_FALSE(AnyOf(x87, SSE_SCALAR));
    EXPECT_TRUE(AnyOf(sse, SSE_SCALAR));
    EXPECT_FALSE(AnyOf(sse, X87));
  }
}

// Compares two outputs token by token: words must be equal, numbers equal up
// to one unit of their last printed decimal or 1e-3 relative. The relative
// margin is for standard errors: they come from finite-difference second
// derivatives, which amplify the different rounding of the two arithmetics
// (seen: 1.01412 against 1.01433 for the SE of kappa).
void ExpectSameUpToRounding(const std::string& a, const std::string& b) {
  // Numbers wherever they stand (also inside "0.287318);"); the text between
  // them must be identical.
  static const std::regex number(R"([-+]?[0-9]+(\.[0-9]+)?([eE][-+]?[0-9]+)?)");
  std::sregex_iterator ia(a.begin(), a.end(), number), ib(b.begin(), b.end(), number), end;
  size_t pa = 0, pb = 0;
  int n = 0;
  for (; ia != end && ib != end; ++ia, ++ib, n++) {
    const std::smatch &ma = *ia, &mb = *ib;
    ASSERT_EQ(a.substr(pa, ma.position() - pa), b.substr(pb, mb.position() - pb))
        << "before number " << n;
    pa = ma.position() + ma.length();
    pb = mb.position() + mb.length();
    const std::string ta = ma.str(), tb = mb.str();
    double va = strtod(ta.c_str(), nullptr), vb = strtod(tb.c_str(), nullptr);
    size_t dot = ta.find('.');
    size_t expo = ta.find_first_of("eE");
    int decimals = dot == std::string::npos
                       ? 0
                       : static_cast<int>((expo == std::string::npos ? ta.size() : expo) - dot - 1);
    double unit = std::pow(10.0, -decimals);
    if (expo != std::string::npos) unit *= std::pow(10.0, strtod(ta.c_str() + expo + 1, nullptr));
    double margin = std::max(1.01 * unit, 1e-3 * std::max(std::fabs(va), std::fabs(vb)));
    EXPECT_LE(std::fabs(va - vb), margin) << ta << " vs " << tb;
  }
  EXPECT_TRUE(ia == end && ib == end) << "outputs hold different numbers of numbers after " << n;
  EXPECT_EQ(a.substr(pa), b.substr(pb));
  EXPECT_GT(n, 0);
}

// Everything after the seed line (the seed follows the clock).
std::string AfterSeed(const std::string& text) {
  size_t p = text.find("seed used = ");
  if (p == std::string::npos) return text;
  p = text.find('\n', p);
  return p == std::string::npos ? "" : text.substr(p);
}

TEST(X87, BothProgramsGiveTheSameResults) {
  TempDir d64, d87;
  CopyExample(d64);
  CopyExample(d87);
  ProgramRun r64 = RunTavorn(d64, {}, TAVORN_BIN);
  ProgramRun r87 = RunTavorn(d87, {}, TAVORN87_BIN);
  ASSERT_EQ(r64.status, 0) << r64.out;
  ASSERT_EQ(r87.status, 0) << r87.out;
  ExpectSameUpToRounding(d64.Read("2base.t"), d87.Read("2base.t"));
  ExpectSameUpToRounding(AfterSeed(d64.Read("results.txt")), AfterSeed(d87.Read("results.txt")));
}

}  // namespace
