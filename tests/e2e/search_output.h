// What the tree-search tests read from the program's output: the splits of
// a reported tree and the lnL of every fit of a runmode 0 run.
#pragma once
#include <regex>
#include <set>
#include <string>
#include <vector>

// The splits of a tree in parenthesis notation with tip numbers 1..n, each
// as the bit set of the side without tip 1; trivial splits left out.
inline std::set<unsigned> Splits(const std::string& t, int n) {
  std::set<unsigned> s;
  std::vector<unsigned> stack;
  const unsigned all = (1u << n) - 1;
  for (size_t i = 0; i < t.size(); i++) {
    const char c = t[i];
    if (c == '(') {
      stack.push_back(0);
    } else if (isdigit(static_cast<unsigned char>(c))) {
      int v = 0;
      while (i < t.size() && isdigit(static_cast<unsigned char>(t[i]))) v = v * 10 + (t[i++] - '0');
      i--;
      stack.back() |= 1u << (v - 1);
    } else if (c == ')') {
      unsigned clade = stack.back();
      stack.pop_back();
      if (!stack.empty()) {
        stack.back() |= clade;
        if (clade & 1u) clade = all & ~clade;
        if (__builtin_popcount(clade) >= 2 && __builtin_popcount(clade) <= n - 2) s.insert(clade);
      }
    }
  }
  return s;
}

// Every lnL of a runmode 0 run, in tree order.
inline std::vector<double> FittedLnL(const std::string& out) {
  std::vector<double> v;
  std::regex re("lnL\\(ntime: *[0-9]+  np: *[0-9]+\\): *(-?[0-9.]+)");
  for (std::sregex_iterator it(out.begin(), out.end(), re), end; it != end; ++it)
    v.push_back(std::stod((*it)[1]));
  return v;
}
