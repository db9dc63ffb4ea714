/*
 * Turns trees and series of numbers into SVG text, each figure built up in one string and returned
 * whole, with nothing kept between calls. A figure first measures its data, then fixes a scale
 * from data units to pixels, then writes its elements in painting order, since SVG lays later
 * elements over earlier ones. In the trees the tips take successive rows down the page and the
 * interior nodes are placed from their sons, which needs sons to be visited before fathers. Names,
 * labels and units go through Esc on the way in, while ids are inserted as given. Coordinates are
 * printed by Px, axis labels by Tick and values by Num.
 */
#include "report/figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// A coordinate in pixels, to two decimals.
std::string Px(double v) {
  char b[32];
  // snprintf cuts the text at the end of the buffer, so a huge value comes out shortened: 32 bytes
  // leave room for 28 digits before the point.
  snprintf(b, sizeof b, "%.2f", v);
  return b;
}

// A step of 1, 2 or 5 times a power of ten giving about n ticks over range.
double NiceStep(double range, int n) {
  // Zero, negative and NaN ranges all fail this test, so the logarithm below gets a positive
  // number and a caller that loops by the step moves forward.
  if (!(range > 0)) return 1;
  const double raw = range / n, p = std::pow(10.0, std::floor(std::log10(raw)));
  // m is the raw step brought to between 1 and 10. A range of 47 with n = 6 gives raw 7.83, p 1
  // and m 7.83, hence a step of 10; a range of 30 gives raw 5 and a step of 5.
  const double m = raw / p;
  return (m < 1.5 ? 1 : m < 3.5 ? 2 : m < 7.5 ? 5 : 10) * p;
}

// A tick label: as many decimals as the step needs.
std::string Tick(double v, double step) {
  // A step of 0.05 has -log10 of 1.30, which rounds up to 2 decimals. A step of 0.01 should give
  // exactly 2, and the 1e-9 keeps a rounding error just above 2 from making it 3.
  const int decimals =
      step >= 1 ? 0 : std::min(12, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
  char b[48];
  // A loop that adds up steps can reach zero as a tiny remainder such as -1e-17. Anything under a
  // millionth of a step is printed as plain 0, so no "-0.0" appears on an axis.
  snprintf(b, sizeof b, "%.*f", decimals, std::fabs(v) < step * 1e-6 ? 0.0 : v);
  return b;
}

// Tips in the order of the text, interior nodes midway between their first
// and last sons.
std::vector<double> TipRows(const std::vector<DrawNode>& t, double rowh, double top, int* ntips) {
  std::vector<double> y(t.size(), 0);
  int k = 0;
  // The text opens every node before its sons: a reverse sweep sees the sons first.
  for (size_t v = 0; v < t.size(); v++)
    if (t[v].sons.empty()) y[v] = top + rowh * (k++ + 0.5);
  // With top 14 and rowh 16 three tips lie at 22, 38 and 54; a node over the first two goes to 30
  // and a root over that node and the third tip to 42. Sons between the first and the last have no
  // influence.
  for (size_t v = t.size(); v-- > 0;)
    if (!t[v].sons.empty())
      y[v] =
          (y[static_cast<size_t>(t[v].sons.front())] + y[static_cast<size_t>(t[v].sons.back())]) /
          2;
  *ntips = k;
  return y;
}

// In pixels: LEFT and PLOTW are shared by the two tree figures, CHARW also by the bar chart. Text
// is never measured here, so every width derived from CHARW is an estimate.
constexpr double LEFT = 12, PLOTW = 620, CHARW = 6.6;

}  // namespace

// Single quotes pass unchanged, so the result belongs in element text or in attributes with double
// quotes. Escaping twice shows on the page: "&" becomes "&amp;" and then "&amp;amp;".
std::string Esc(const std::string& s) {
  std::string o;
  o.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&':
        o += "&amp;";
        break;
      case '<':
        o += "&lt;";
        break;
      case '>':
        o += "&gt;";
        break;
      case '"':
        o += "&quot;";
        break;
      default:
        o += c;
    }
  }
  return o;
}

std::string Num(double v, int digits) {
  // NaN and the infinities print as a dash, the same sign the tables use for a missing value.
  if (!std::isfinite(v)) return "-";
  char b[40];
  // %g drops trailing zeros and turns to exponents for large numbers: with 6 digits 0.5 stays 0.5
  // and 1234567 becomes 1.23457e+06.
  snprintf(b, sizeof b, "%.*g", digits, v);
  return b;
}

// Needs t as ReadDrawTree orders it, the root at 0 and every father before its sons: the sweeps
// here and in TipRows depend on that. y holds the row of each node in pixels, u its distance from
// the left edge in the tree's units, and X turns u into pixels.
std::string TreeFigure(const std::string& id, const std::vector<DrawNode>& t, bool dated,
                       const std::string& timeUnit, double zeroDate) {
  if (t.empty()) return "";
  size_t ntip = 0, namew = 0;
  for (const DrawNode& n : t)
    if (n.sons.empty()) {
      ntip++;
      namew = std::max(namew, n.name.size());
    }
  const bool named = ntip <= NAMED_TIPS_MAX;
  // Names need 16 pixels a row. A tree without names shares about 4000 pixels, so 1000 tips get 4
  // each; past 2000 tips the floor of 2 holds and the figure grows taller again.
  const double rowh =
      named ? 16 : std::max(2.0, std::min(16.0, 4000.0 / static_cast<double>(ntip)));
  // The larger margin leaves room for the note about hidden names, which is written at y = 14.
  const double top = named ? 14 : 26;
  int k = 0;
  std::vector<double> y = TipRows(t, rowh, top, &k);
  // x in the tree's units: the distance from the root, or the time before
  // the root's age (from the oldest bound when an interval reaches beyond).
  std::vector<double> u(t.size(), 0);
  double umax = 0, oldest = t[0].age;
  if (dated) {
    for (const DrawNode& n : t) {
      oldest = std::max(oldest, n.age);
      if (n.hasInterval) oldest = std::max(oldest, n.hi);
    }
    // With a root of age 100 whose interval reaches 120, oldest is 120: the root lies at u = 20
    // and a tip of age 0 at u = 120. Without the bound the bar would start left of the plot.
    for (size_t v = 0; v < t.size(); v++) u[v] = oldest - t[v].age;
  } else {
    // A father comes before its sons, so its own u is final when a son adds its branch. The root
    // keeps 0, whatever length it carries.
    for (size_t v = 1; v < t.size(); v++) u[v] = u[static_cast<size_t>(t[v].father)] + t[v].len;
  }
  for (double x : u) umax = std::max(umax, x);
  // The farthest node lands on the right edge of the plot: a umax of 0.31 gives 2000 pixels a
  // unit. When all distances are 0 the scale is 1, which avoids a division by zero and leaves
  // every node at LEFT.
  const double scale = umax > 0 ? PLOTW / umax : 1;
  auto X = [&](size_t v) { return LEFT + u[v] * scale; };
  const double axisy = top + rowh * k + 10;
  // Tip names start right of the plot, so the longest one widens the figure, counted up to 60
  // bytes. Without names 40 pixels are added instead.
  const double width = LEFT + PLOTW +
                       (named ? 8 + CHARW * static_cast<double>(std::min<size_t>(namew, 60)) : 40) +
                       12;
  // The default zeroDate is NAN, which turns the row of dates off together with the 14 pixels of
  // height it takes.
  const bool dates = dated && std::isfinite(zeroDate);
  const double height = axisy + (dates ? 50 : 36);
  std::string o;
  o.reserve(t.size() * 160 + 400);
  // The data attributes let a reader of the page turn pixels back into units: on a dated tree age
  // = data-oldest - (x - data-x0) / data-px-per-unit. They carry 12 digits because Px keeps only
  // two decimals.
  o += "<svg class=\"fig tree\" id=\"" + id + "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
       Px(width) + "\" height=\"" + Px(height) + "\" viewBox=\"0 0 " + Px(width) + " " +
       Px(height) + "\" data-px-per-unit=\"" + Num(scale, 12) + "\" data-x0=\"" + Px(LEFT) + "\"" +
       (dated ? " data-oldest=\"" + Num(oldest, 12) + "\"" : "") +
       " role=\"img\" aria-label=\"tree of " + std::to_string(ntip) + " taxa\">";
  // 1. Intervals of the node ages, below the branches.
  if (dated)
    for (size_t v = 0; v < t.size(); v++)
      if (t[v].hasInterval)
        o += "<rect class=\"ci\" x=\"" + Px(LEFT + (oldest - t[v].hi) * scale) + "\" y=\"" +
             Px(y[v] - 3) + "\" width=\"" + Px(std::max(0.5, (t[v].hi - t[v].lo) * scale)) +
             "\" height=\"6\"><title>" + Num(t[v].lo) + " - " + Num(t[v].hi) + "</title></rect>";
  // 2. Branches and the vertical lines that join brothers.
  for (size_t v = 0; v < t.size(); v++) {
    const DrawNode& n = t[v];
    // The root has no father to start a line from, so a length given for it is not drawn.
    if (n.father >= 0) {
      const size_t f = static_cast<size_t>(n.father);
      o += "<line class=\"br\" data-node=\"" + std::to_string(v) + "\" data-len=\"" +
           Esc(n.length) + "\" x1=\"" + Px(X(f)) + "\" y1=\"" + Px(y[v]) + "\" x2=\"" + Px(X(v)) +
           "\" y2=\"" + Px(y[v]) + "\"><title>" + Esc(n.sons.empty() ? n.name : "branch") + ": " +
           Esc(n.length) + "</title></line>";
    }
    // The sons stand in the order of the text, so a line from the first to the last passes the
    // rows of those between.
    if (!n.sons.empty())
      o += "<line class=\"vl\" x1=\"" + Px(X(v)) + "\" y1=\"" +
           Px(y[static_cast<size_t>(n.sons.front())]) + "\" x2=\"" + Px(X(v)) + "\" y2=\"" +
           Px(y[static_cast<size_t>(n.sons.back())]) + "\"/>";
  }
  // 3. Nodes: ages, supports, names.
  for (size_t v = 0; v < t.size(); v++) {
    const DrawNode& n = t[v];
    // Tips get no circle. data-age has 10 significant digits, the tooltip the default 6.
    if (dated && !n.sons.empty())
      o += "<circle class=\"nd\" data-node=\"" + std::to_string(v) + "\" data-age=\"" +
           Num(n.age, 10) + "\" cx=\"" + Px(X(v)) + "\" cy=\"" + Px(y[v]) +
           "\" r=\"2.5\"><title>age " + Num(n.age) + "</title></circle>";
    // The label ends 2 pixels left of the node and above its row, so it sits over the branch that
    // leads to the node. It is left out with the tip names, as the rows are then too low for text.
    if (!n.sons.empty() && !n.name.empty() && named)
      o += "<text class=\"sup\" x=\"" + Px(X(v) - 2) + "\" y=\"" + Px(y[v] - 3) +
           "\" text-anchor=\"end\">" + Esc(n.name) + "</text>";
    if (n.sons.empty() && named)
      o += "<text class=\"tip\" x=\"" + Px(X(v) + 4) + "\" y=\"" + Px(y[v] + 4) + "\">" +
           Esc(n.name) + "</text>";
  }
  if (!named)
    o += "<text class=\"note\" x=\"" + Px(LEFT) + "\" y=\"14\">" + std::to_string(ntip) +
         " taxa: names hidden at this size (they are listed with the data)</text>";
  // 4. The axis: time before the root's age in the user's unit, or a scale bar.
  if (dated) {
    // Ages and dates share this step. With oldest 47 and zeroDate 2013 it is 10: ages run from 0
    // to 40 and dates from 1970 to 2010, each date 3 units to the left of an age tick.
    const double step = NiceStep(oldest, 6);
    o += "<line class=\"ax\" x1=\"" + Px(LEFT) + "\" y1=\"" + Px(axisy) + "\" x2=\"" +
         Px(LEFT + PLOTW) + "\" y2=\"" + Px(axisy) + "\"/>";
    // The bound is widened by a billionth, since rounding in the repeated sums could otherwise
    // lose the last tick. With oldest 0 the step is 1 and only the tick at 0 is drawn.
    for (double a = 0; a <= oldest * (1 + 1e-9); a += step) {
      const double x = LEFT + (oldest - a) * scale;
      o += "<line class=\"ax\" x1=\"" + Px(x) + "\" y1=\"" + Px(axisy) + "\" x2=\"" + Px(x) +
           "\" y2=\"" + Px(axisy + 4) + "\"/><text class=\"tick\" x=\"" + Px(x) + "\" y=\"" +
           Px(axisy + 15) + "\" text-anchor=\"middle\">" + Tick(a, step) + "</text>";
    }
    // Dates at round values of their own, each where its age (zeroDate - date) falls.
    if (dates)
      for (double d = std::ceil((zeroDate - oldest) / step - 1e-9) * step;
           d <= zeroDate + step * 1e-9; d += step)
        o += "<text class=\"tick date\" x=\"" + Px(LEFT + (oldest - (zeroDate - d)) * scale) +
             "\" y=\"" + Px(axisy + 28) + "\" text-anchor=\"middle\">" + Tick(d, step) + "</text>";
    o += "<text class=\"tick\" x=\"" + Px(LEFT + PLOTW / 2) + "\" y=\"" +
         Px(axisy + (dates ? 44 : 30)) + "\" text-anchor=\"middle\">age (" + Esc(timeUnit) + ")" +
         (dates ? "; below it the date" : "") + "</text>";
  } else {
    // The bar is a round length near a fifth of the tree: a umax of 0.31 asks for 0.062 and gets
    // 0.05, which is 100 pixels at that scale.
    const double bar = NiceStep(umax, 5);
    o += "<line class=\"ax\" x1=\"" + Px(LEFT) + "\" y1=\"" + Px(axisy) + "\" x2=\"" +
         Px(LEFT + bar * scale) + "\" y2=\"" + Px(axisy) + "\"/><text class=\"tick\" x=\"" +
         Px(LEFT) + "\" y=\"" + Px(axisy + 15) + "\">" + Num(bar, 4) +
         " substitutions per site</text>";
  }
  o += "</svg>";
  return o;
}

// The fathers may come in any order, so a walk from the root first sets the order that TreeFigure
// takes from the text. The indices stay those of the caller, because the page's script finds the
// circle and the letter of node v by them.
std::string NodeTreeFigure(const std::string& id, const std::vector<int>& fathers,
                           const std::vector<std::string>& names) {
  const size_t n = fathers.size();
  std::vector<std::vector<int>> sons(n);
  int root = -1;
  for (size_t v = 0; v < n; v++) {
    if (fathers[v] < 0)
      root = static_cast<int>(v);
    else if (static_cast<size_t>(fathers[v]) < n)
      sons[static_cast<size_t>(fathers[v])].push_back(static_cast<int>(v));
  }
  // Without a negative entry there is no root and the figure is empty; with several the last one
  // is used.
  if (root < 0) return "";
  // Depth in steps and the tips in order of a walk from the root.
  std::vector<int> depth(n, 0), order;
  std::vector<double> y(n, 0);
  std::vector<int> stack{root};
  // An explicit stack spares the call stack on deep trees. Sons are pushed last to first, so the
  // first son is taken next and the tips come out in the order of the sons.
  while (!stack.empty()) {
    const int v = stack.back();
    stack.pop_back();
    order.push_back(v);
    for (auto it = sons[static_cast<size_t>(v)].rbegin(); it != sons[static_cast<size_t>(v)].rend();
         ++it) {
      depth[static_cast<size_t>(*it)] = depth[static_cast<size_t>(v)] + 1;
      stack.push_back(*it);
    }
  }
  // dmax starts at 1 so that a lone root does not make the step a division by zero.
  int ntip = 0, dmax = 1;
  size_t namew = 0;
  for (int v : order)
    if (sons[static_cast<size_t>(v)].empty()) {
      ntip++;
      if (static_cast<size_t>(v) < names.size())
        namew = std::max(namew, names[static_cast<size_t>(v)].size());
    }
  for (int d : depth) dmax = std::max(dmax, d);
  const bool named = ntip <= NAMED_TIPS_MAX;
  const double rowh = named ? 18 : std::max(3.0, 4000.0 / ntip), top = 10;
  int k = 0;
  for (int v : order)
    if (sons[static_cast<size_t>(v)].empty()) y[static_cast<size_t>(v)] = top + rowh * (k++ + 0.5);
  // The walk puts a father before its sons, so going backwards finds both sons' rows already set.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    const auto& s = sons[static_cast<size_t>(*it)];
    if (!s.empty())
      y[static_cast<size_t>(*it)] =
          (y[static_cast<size_t>(s.front())] + y[static_cast<size_t>(s.back())]) / 2;
  }
  const double step = PLOTW / dmax;
  // The extra 8 pixels make the root's number, written 8 pixels left of its circle, start at LEFT.
  auto X = [&](size_t v) { return LEFT + 8 + depth[v] * step; };
  const double width = LEFT + 16 + PLOTW +
                       (named ? 24 + CHARW * static_cast<double>(std::min<size_t>(namew, 60)) : 60);
  const double height = top + rowh * ntip + 10;
  std::string o = "<svg class=\"fig nodetree\" id=\"" + id +
                  "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Px(width) + "\" height=\"" +
                  Px(height) + "\" viewBox=\"0 0 " + Px(width) + " " + Px(height) +
                  "\" role=\"img\" aria-label=\"states at the nodes\">";
  // Every branch is written before the first circle, so the circles cover the ends of the lines.
  // One path does both parts: down or up from the father's row, then across to the son.
  for (size_t v = 0; v < n; v++) {
    if (fathers[v] >= 0) {
      const size_t f = static_cast<size_t>(fathers[v]);
      o += "<path class=\"br\" id=\"" + id + "-b" + std::to_string(v) + "\" d=\"M" + Px(X(f)) +
           " " + Px(y[f]) + "V" + Px(y[v]) + "H" + Px(X(v)) + "\"/>";
    }
  }
  for (size_t v = 0; v < n; v++) {
    const bool tip = sons[v].empty();
    o += "<circle class=\"st\" id=\"" + id + "-n" + std::to_string(v) + "\" cx=\"" + Px(X(v)) +
         "\" cy=\"" + Px(y[v]) + "\" r=\"" + (named ? "6" : "2") + "\"/>";
    // The letter is left empty here; the script fills it for the chosen site. In a tree too large
    // for names only the colour of the circles shows the state.
    if (named)
      o += "<text class=\"stl\" id=\"" + id + "-t" + std::to_string(v) + "\" x=\"" + Px(X(v)) +
           "\" y=\"" + Px(y[v] + 3.5) + "\" text-anchor=\"middle\"></text>";
    if (tip && named && v < names.size())
      o += "<text class=\"tip\" x=\"" + Px(X(v) + 10) + "\" y=\"" + Px(y[v] + 4) + "\">" +
           Esc(names[v]) + "</text>";
    // Nodes are numbered from 1 on the page, so index 0 is node 1.
    if (!tip && named)
      o += "<text class=\"sup\" x=\"" + Px(X(v) - 8) + "\" y=\"" + Px(y[v] - 7) + "\">" +
           std::to_string(v + 1) + "</text>";
  }
  o += "</svg>";
  return o;
}

std::string BarChart(const std::string& id, const std::vector<std::string>& labels,
                     const std::vector<double>& values, const std::string& unit) {
  size_t lw = 1;
  // Both limits start at 0, so the zero line is always within the plot and bars grow from it in
  // either direction.
  double vmin = 0, vmax = 0;
  for (const std::string& l : labels) lw = std::max(lw, l.size());
  for (double v : values)
    if (std::isfinite(v)) {
      vmin = std::min(vmin, v);
      vmax = std::max(vmax, v);
    }
  // Labels of bars are mostly capitals (model names), wider than CHARW.
  const double left = 8 + 1.15 * CHARW * static_cast<double>(std::min<size_t>(lw, 40)), w = 360,
               rowh = 18;
  const double span = vmax - vmin > 0 ? vmax - vmin : 1, scale = w / span,
               zero = left + (-vmin) * scale;
  const double height = rowh * static_cast<double>(values.size()) + 24, width = left + w + 90;
  std::string o = "<svg class=\"fig bars\" id=\"" + id +
                  "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Px(width) + "\" height=\"" +
                  Px(height) + "\" viewBox=\"0 0 " + Px(width) + " " + Px(height) +
                  "\" role=\"img\">";
  for (size_t i = 0; i < values.size(); i++) {
    // A value that is not finite is placed as 0 but printed from values[i], so its text is a dash.
    const double v = std::isfinite(values[i]) ? values[i] : 0,
                 yy = 4 + rowh * static_cast<double>(i);
    // One pixel is the least width, so a bar of 0, such as that of the best model, can still be
    // seen.
    const double x0 = std::min(zero, zero + v * scale), bw = std::max(1.0, std::fabs(v) * scale);
    o += "<text class=\"lab\" x=\"" + Px(left - 4) + "\" y=\"" + Px(yy + 12) +
         "\" text-anchor=\"end\">" + Esc(i < labels.size() ? labels[i] : "") +
         "</text><rect class=\"bar\" x=\"" + Px(x0) + "\" y=\"" + Px(yy + 2) + "\" width=\"" +
         Px(bw) + "\" height=\"" + Px(rowh - 5) + "\"/><text class=\"val\" x=\"" +
         Px(std::max(zero, zero + v * scale) + 4) + "\" y=\"" + Px(yy + 12) + "\">" +
         Num(values[i]) + "</text>";
  }
  o += "<text class=\"tick\" x=\"" + Px(left) + "\" y=\"" + Px(height - 4) + "\">" + Esc(unit) +
       "</text></svg>";
  return o;
}

// x and y are read in pairs up to the end of the shorter one. A pair with a number that is not
// finite is skipped, and the line then joins its neighbours directly.
std::string LineChart(const std::string& id, const std::vector<double>& x,
                      const std::vector<double>& y, const std::string& xlabel,
                      const std::string& ylabel) {
  const double left = 70, w = 640, top = 10, h = 180;
  // These ranges stand only when no pair is finite; the first finite pair replaces them, so 0 is
  // not forced onto the axes as it is in BarChart.
  double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
  bool first = true, integral = true;
  for (size_t i = 0; i < x.size() && i < y.size(); i++) {
    if (!std::isfinite(x[i]) || !std::isfinite(y[i])) continue;
    integral = integral && x[i] == std::round(x[i]);
    if (first) {
      x0 = x1 = x[i];
      y0 = y1 = y[i];
      first = false;
    }
    x0 = std::min(x0, x[i]);
    x1 = std::max(x1, x[i]);
    y0 = std::min(y0, y[i]);
    y1 = std::max(y1, y[i]);
  }
  // One point or a constant series would divide by zero in X and Y. A constant y of 5 gets the
  // range 4.5 to 5.5 and runs through the middle of the plot.
  if (x1 - x0 <= 0) x1 = x0 + 1;
  if (y1 - y0 <= 0) {
    y0 -= 0.5;
    y1 += 0.5;
  }
  auto X = [&](double v) { return left + (v - x0) / (x1 - x0) * w; };
  // SVG counts y downwards, so the value is taken from the bottom edge.
  auto Y = [&](double v) { return top + h - (v - y0) / (y1 - y0) * h; };
  const double width = left + w + 20, height = top + h + 44;
  std::string o = "<svg class=\"fig line\" id=\"" + id +
                  "\" xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Px(width) + "\" height=\"" +
                  Px(height) + "\" viewBox=\"0 0 " + Px(width) + " " + Px(height) +
                  "\" role=\"img\">";
  o += "<line class=\"ax\" x1=\"" + Px(left) + "\" y1=\"" + Px(top + h) + "\" x2=\"" +
       Px(left + w) + "\" y2=\"" + Px(top + h) + "\"/><line class=\"ax\" x1=\"" + Px(left) +
       "\" y1=\"" + Px(top) + "\" x2=\"" + Px(left) + "\" y2=\"" + Px(top + h) + "\"/>";
  // Whole-numbered x, such as sites or rounds, keep a step of at least 1: five rounds span 4,
  // which alone would give a step of 0.5 and a tick at round 1.5.
  const double ys = NiceStep(y1 - y0, 4), xs = std::max(NiceStep(x1 - x0, 8), integral ? 1.0 : 0.0);
  // Ticks begin at the first multiple of the step within the range: y0 = -1234.6 with a step of 5
  // starts at -1230.
  for (double v = std::ceil(y0 / ys) * ys; v <= y1 + ys * 1e-9; v += ys)
    o += "<text class=\"tick\" x=\"" + Px(left - 4) + "\" y=\"" + Px(Y(v) + 4) +
         "\" text-anchor=\"end\">" + Tick(v, ys) + "</text><line class=\"grid\" x1=\"" + Px(left) +
         "\" y1=\"" + Px(Y(v)) + "\" x2=\"" + Px(left + w) + "\" y2=\"" + Px(Y(v)) + "\"/>";
  for (double v = std::ceil(x0 / xs) * xs; v <= x1 + xs * 1e-9; v += xs)
    o += "<text class=\"tick\" x=\"" + Px(X(v)) + "\" y=\"" + Px(top + h + 14) +
         "\" text-anchor=\"middle\">" + Tick(v, xs) + "</text>";
  std::string pts;
  pts.reserve(x.size() * 16);
  for (size_t i = 0; i < x.size() && i < y.size(); i++)
    if (std::isfinite(x[i]) && std::isfinite(y[i])) pts += Px(X(x[i])) + "," + Px(Y(y[i])) + " ";
  o += "<polyline class=\"data\" points=\"" + pts + "\"/>";
  // Past 60 entries the circles would crowd the line, so their tooltips, which hold y to 10
  // digits, go with them.
  if (x.size() <= 60)
    for (size_t i = 0; i < x.size() && i < y.size(); i++)
      if (std::isfinite(x[i]) && std::isfinite(y[i]))
        o += "<circle class=\"pt\" cx=\"" + Px(X(x[i])) + "\" cy=\"" + Px(Y(y[i])) +
             "\" r=\"3\"><title>" + Num(y[i], 10) + "</title></circle>";
  o += "<text class=\"tick\" x=\"" + Px(left + w / 2) + "\" y=\"" + Px(top + h + 32) +
       "\" text-anchor=\"middle\">" + Esc(xlabel) + "</text><text class=\"tick\" x=\"12\" y=\"" +
       Px(top + h / 2) + "\" transform=\"rotate(-90 12 " + Px(top + h / 2) +
       ")\" text-anchor=\"middle\">" + Esc(ylabel) + "</text></svg>";
  return o;
}
