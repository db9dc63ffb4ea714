/*
 * Builds the HTML report of a run from its JSON summary and writes it to one file. WriteReport
 * passes the summary to ReportJson, which adds rate matrices, site rates and reconstructions from
 * the globals summary and ancKept, and then to ReportPage, which appends one section after another
 * to a single Page. The sections make tables with Cell, Text and Fixed, and hand figures to
 * Page::Figure, which sets the numbers beside the drawing. An absent member usually becomes a null
 * that prints as a dash, while one of the wrong type can throw and so end the page before the file
 * is opened.
 */
#include "report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ancestral/ancestral.h"
#include "likelihood/summary.h"
#include "report/figures.h"
#include "report/newick.h"
#include "util/files.h"

using json = nlohmann::ordered_json;

namespace {

// Numbers in the tables as the main output prints them: lnL and the
// criteria with 6 decimals, the estimates and their errors with 5.
std::string Fixed(const json& v, int decimals) {
  // A string is shown as it stands, escaped; null and every other kind that is not a number
  // becomes a dash.
  if (!v.is_number()) return v.is_string() ? Esc(v.get<std::string>()) : "-";
  char b[64];
  snprintf(b, sizeof b, "%.*f", decimals, v.get<double>());
  return b;
}

// Gives any JSON value as text ready for HTML. Integers are tested before numbers in general
// because is_number holds for both, and a seed of 12 digits would lose its last two in the 10
// digits of Num. Arrays and objects appear as their JSON source.
std::string Text(const json& v) {
  if (v.is_string()) return Esc(v.get<std::string>());
  if (v.is_number_integer()) return std::to_string(v.get<long long>());
  if (v.is_number()) return Num(v.get<double>(), 10);
  if (v.is_boolean()) return v.get<bool>() ? "yes" : "no";
  return v.is_null() ? "-" : Esc(v.dump());
}

// A JSON text inside a <script> element: "</" would end the element.
std::string ScriptJson(const json& j) {
  // The replace handler puts a substitute character for bytes that are not valid UTF-8, where a
  // plain dump would throw and cost the whole page.
  std::string s = j.dump(-1, ' ', false, json::error_handler_t::replace), o;
  o.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    // Only "<\" is written here and the slash follows in the next round, giving "<\/". JSON reads
    // "\/" as "/", so the script gets the same data back.
    if (s[i] == '<' && i + 1 < s.size() && s[i + 1] == '/')
      o += "<\\";
    else
      o += s[i];
  }
  return o;
}

// The selectors repeat the class names that the figures and tables write, so a class renamed in
// one place loses its style without any error. For print the scroll boxes open to full height and
// the controls marked noprint vanish.
const char* STYLE = R"(
body{font:14px/1.45 system-ui,sans-serif;margin:0 auto;max-width:1180px;padding:0 16px;color:#222}
h1{font-size:1.5em}h2{border-bottom:1px solid #bbb;margin-top:1.6em}h3{margin-bottom:.3em}
table{border-collapse:collapse;margin:.4em 0}td,th{border:1px solid #ccc;padding:2px 7px;text-align:right}
th{background:#f0f0f0}td.l,th.l{text-align:left}.row{display:flex;flex-wrap:wrap;gap:18px;align-items:flex-start}
.scroll{max-height:720px;overflow:auto;border:1px solid #ddd}.numbers{max-height:22em;overflow:auto}
.side{flex:1 1 300px;min-width:300px;overflow:auto}.figbox{flex:0 1 auto;max-width:100%;overflow:auto}figure{margin:.5em 0}figcaption{color:#555;font-size:.92em}
svg.fig text{font:11px sans-serif;fill:#222}svg.fig .sup{fill:#a33;font-size:9px}svg.fig .tick{fill:#444}
svg.fig line.br,svg.fig line.vl,svg.fig path.br{stroke:#234;stroke-width:1.3;fill:none}
svg.fig .ax{stroke:#444}svg.fig .grid{stroke:#e4e4e4}svg.fig rect.ci{fill:#6a9fd8;fill-opacity:.45}
svg.fig circle.nd{fill:#234}svg.fig rect.bar{fill:#5b8db8}svg.fig polyline.data{fill:none;stroke:#5b8db8;stroke-width:1.2}
svg.fig circle.pt{fill:#5b8db8}svg.fig circle.st{fill:#fff;stroke:#234}svg.fig text.stl{font-size:9px;font-weight:bold}
pre{font-size:12px}#report-status{color:#777;font-size:.85em}.note{color:#555}
@media print{body{max-width:none;font-size:11px}.scroll,.numbers{max-height:none;overflow:visible;border:0}
.noprint{display:none}h2{break-after:avoid}figure,table{break-inside:avoid}svg.fig{max-width:100%;height:auto}}
)";

// The checks the page makes once it is loaded, written into #report-status:
// the count of figures, those drawn empty, and the script errors seen.
const char* SCRIPT = R"(
(function(){
var errors=[];
window.addEventListener('error',function(e){errors.push(String(e.message));});
var COLOURS={T:'#d33',U:'#d33',C:'#36c',A:'#2a2',G:'#e90'};
var cache={};
function data(id){if(!cache[id])cache[id]=JSON.parse(document.getElementById(id).textContent);return cache[id];}
function showSite(box){
  var d=data(box.getAttribute('data-src')),fig=box.getAttribute('data-fig');
  var input=box.querySelector('input'),n=d.letters.length?d.letters[0].length:0;
  var s=Math.max(1,Math.min(n,parseInt(input.value,10)||1));input.value=s;var i=s-1,ns=d.ns,lines=[];
  for(var v=0;v<d.letters.length;v++){
    var c=d.letters[v].charAt(i),circle=document.getElementById(fig+'-n'+v),t=document.getElementById(fig+'-t'+v);
    if(circle)circle.style.fill=COLOURS[c]||'#ccc';if(t)t.textContent=c;
    var f=d.father[v];
    if(f>=0){var a=d.letters[f].charAt(i),b=c;
      if(a!==b&&COLOURS[a]&&COLOURS[b])lines.push((f+1)+'..'+(v+1)+(v<ns?' ('+d.name[v]+')':'')+': '+a+' -> '+b);}
  }
  var out=[];
  for(var v2=ns;v2<d.letters.length;v2++){
    var q=d.p[v2-ns].substr(2*i,2),p=q==='**'?'1.00':(parseInt(q,10)/100).toFixed(2);
    out.push('node '+(v2+1)+': '+d.letters[v2].charAt(i)+' (p = '+p+')');
  }
  box.querySelector('.states').textContent='Site '+s+'. Best states: '+out.join('; ')+'.';
  box.querySelector('.changes').textContent=lines.length?'Changes along branches at site '+s+': '+lines.join('; ')+'.':'No change along a branch at site '+s+'.';
}
function check(){
  var figs=document.querySelectorAll('svg.fig'),empty=[],boxes=[];
  for(var k=0;k<figs.length;k++){
    var f=figs[k],b=f.getBBox(),r=f.getBoundingClientRect();
    if(!(b.width>0&&b.height>0&&r.width>0&&r.height>0))empty.push(f.id);
    boxes.push(f.id+':'+Math.round(r.left+window.scrollX)+','+Math.round(r.top+window.scrollY)+','+Math.round(r.width)+','+Math.round(r.height));
  }
  var st=document.getElementById('report-status');
  st.setAttribute('data-figures',figs.length);st.setAttribute('data-empty',empty.join(' '));
  st.setAttribute('data-errors',errors.join(' | '));st.setAttribute('data-boxes',boxes.join(';'));
  st.setAttribute('data-ok',empty.length===0&&errors.length===0?'1':'0');
  st.textContent='Page check: '+figs.length+' figures, '+empty.length+' empty, '+errors.length+' script errors.';
}
window.addEventListener('load',function(){
  try{var boxes=document.querySelectorAll('.site-chooser'),m=/site=(\d+)/.exec(location.hash);
    for(var k=0;k<boxes.length;k++){(function(box){if(m)box.querySelector('input').value=m[1];
      box.querySelector('input').addEventListener('change',function(){showSite(box);});showSite(box);})(boxes[k]);}
  }catch(e){errors.push(String(e));}
  check();
});
})();
)";

// The page as far as it is written, passed by reference through all sections. Sections only append
// to o, so the order of the calls is the order on the page.
struct Page {
  std::string o;
  int figure = 0;
  // One counter serves all kinds of figure, giving ids such as freq-1, tree-2, rates-3. They must
  // be unique over the page because the script looks elements up by them.
  std::string Id(const std::string& what) { return what + "-" + std::to_string(++figure); }
  // The three texts go in as they are, so a caller escapes names before they get here. With scroll
  // the drawing sits in a box of limited height, which tall trees need; the caption stays outside
  // it.
  void Figure(const std::string& svg, const std::string& caption, const std::string& numbers,
              bool scroll = false) {
    o += "<div class=\"row\"><figure class=\"figbox\">";
    o += scroll ? "<div class=\"scroll\">" + svg + "</div>" : svg;
    o += "<figcaption>" + caption + "</figcaption></figure><div class=\"side numbers\">" + numbers +
         "</div></div>\n";
  }
};

// Expects text ready for HTML: anything that may hold "<" or "&" passes Esc, Text or Fixed first.
// left is for words, as cells are aligned right by the style.
std::string Cell(const std::string& s, bool left = false) {
  return left ? "<td class=\"l\">" + s + "</td>" : "<td>" + s + "</td>";
}

// value() with a null as its default stands in for a missing key, and Text turns that null into a
// dash, so a short summary still gives a full sentence.
void Heading(Page& p, const json& run) {
  p.o += "<h1>" + Esc(run.value("program", std::string("tavorn"))) + " report</h1>\n<p>Version " +
         Text(run.value("version", json())) + "; sequence file <b>" +
         Text(run.value("seqfile", json())) + "</b>, tree file <b>" +
         Text(run.value("treefile", json())) + "</b>, main output <b>" +
         Text(run.value("outfile", json())) + "</b>; seed " + Text(run.value("seed", json())) +
         "; run mode " + Text(run.value("runmode", json())) + ", clock " +
         Text(run.value("clock", json())) + "; run time " +
         Text(run.value("run_time_seconds", json())) + " s.</p>\n";
  // contains comes first because operator[] on a const JSON object must not be given a missing
  // key. The same pair of tests guards such reads further down.
  if (run.contains("settings") && run["settings"].is_object()) {
    p.o +=
        "<h2>Settings</h2><div class=\"numbers\"><table><tr><th "
        "class=\"l\">option</th><th>value</th>"
        "<th class=\"l\">option</th><th>value</th><th class=\"l\">option</th><th>value</th></tr>";
    // Three options share a row: it opens when k is a multiple of 3 and closes after the third.
    // Seven settings leave a last row with one option, which the test after the loop closes.
    int k = 0;
    for (const auto& [key, v] : run["settings"].items()) {
      if (k % 3 == 0) p.o += "<tr>";
      p.o += Cell(Esc(key), true) + Cell(Text(v));
      if (++k % 3 == 0) p.o += "</tr>";
    }
    if (k % 3) p.o += "</tr>";
    p.o += "</table></div>\n";
  }
}

void DataSummary(Page& p, const json& d) {
  p.o += "<h3>Data</h3><p>" + Text(d.value("sequences", json())) + " sequences, " +
         Text(d.value("sites", json())) + " sites, " + Text(d.value("patterns", json())) +
         " site patterns.</p>\n";
  if (d.contains("base_frequencies") && d["base_frequencies"].is_object()) {
    std::vector<std::string> labels;
    std::vector<double> values;
    std::string table = "<table><tr><th class=\"l\">base</th><th>frequency</th></tr>";
    for (const auto& [b, v] : d["base_frequencies"].items()) {
      labels.push_back(b);
      // An entry that is not a number keeps its place as NAN, so labels and values stay in step;
      // the chart then prints a dash for it.
      values.push_back(v.is_number() ? v.get<double>() : NAN);
      table += "<tr>" + Cell(Esc(b), true) + Cell(Fixed(v, 5)) + "</tr>";
    }
    p.Figure(BarChart(p.Id("freq"), labels, values, "base frequencies"),
             "Base frequencies of the data set.", table + "</table>");
  }
  if (d.contains("taxa") && d["taxa"].is_array()) {
    p.o += "<details open><summary>Taxa (" + std::to_string(d["taxa"].size()) +
           ")</summary><div class=\"numbers\"><table><tr><th>number</th><th "
           "class=\"l\">name</th></tr>";
    for (const json& t : d["taxa"])
      p.o += "<tr>" + Cell(Text(t.value("number", json()))) +
             Cell(Text(t.value("name", json())), true) + "</tr>";
    p.o += "</table></div></details>\n";
  }
}

void FitTable(Page& p, const json& trees) {
  p.o +=
      "<h3>Fits</h3><table><tr><th>tree</th><th "
      "class=\"l\">model</th><th>lnL</th><th>np</th><th>np with "
      "frequencies</th><th>AIC</th><th>AICc</th><th>BIC</th></tr>";
  // A gamma_categories of 5 adds "+G5" to the name of the model; 0 or no such member adds nothing.
  for (const json& t : trees)
    p.o += "<tr>" + Cell(Text(t.value("tree", json()))) +
           Cell(Text(t.value("model", json())) +
                    (t.value("gamma_categories", 0)
                         ? "+G" + std::to_string(t.value("gamma_categories", 0))
                         : ""),
                true) +
           Cell(Fixed(t.value("lnL", json()), 6)) + Cell(Text(t.value("np", json()))) +
           Cell(Text(t.value("np_with_frequencies", json()))) +
           Cell(Fixed(t.value("AIC", json()), 6)) + Cell(Fixed(t.value("AICc", json()), 6)) +
           Cell(Fixed(t.value("BIC", json()), 6)) + "</tr>";
  p.o += "</table>\n";
}

// The estimates of a fit with their standard errors, and its rate matrix.
void Estimates(Page& p, const json& t) {
  p.o +=
      "<div class=\"row\"><div class=\"side numbers\"><table><tr><th "
      "class=\"l\">parameter</th><th>estimate</th>"
      "<th>SE</th></tr>";
  // The empty array as default makes a fit without parameters run the loop zero times and leave a
  // table with its head only.
  for (const json& e : t.value("parameters", json::array()))
    p.o += "<tr>" + Cell(Text(e.value("name", json())), true) +
           Cell(Fixed(e.value("estimate", json()), 5)) + Cell(Fixed(e.value("se", json()), 5)) +
           "</tr>";
  p.o += "</table></div>";
  // The matrix is a flat list of 16 numbers, row after row in the order T, C, A, G: the rate from
  // A to G is row 2, column 3, hence index 11. A list of another size is not drawn, and the rate
  // categories are then left out with it.
  if (t.contains("rate_matrix") && t["rate_matrix"].is_array() && t["rate_matrix"].size() == 16) {
    p.o +=
        "<div class=\"side\"><b>Rate matrix Q</b> (rates from the row's base to the column's; mean "
        "rate 1)"
        "<table><tr><th></th><th>T</th><th>C</th><th>A</th><th>G</th></tr>";
    for (int i = 0; i < 4; i++) {
      p.o += std::string("<tr><th>") + "TCAG"[i] + "</th>";
      for (int j = 0; j < 4; j++)
        p.o += Cell(Fixed(t["rate_matrix"][static_cast<size_t>(i) * 4 + j], 5));
      p.o += "</tr>";
    }
    p.o += "</table>";
    // value() returns a copy, and binding it to a const reference keeps that copy alive to the end
    // of the block. The other sections hold their arrays in the same way.
    const json& c = t.value("rate_categories", json::array());
    if (c.is_array() && !c.empty()) {
      p.o += "<b>Rate categories</b><table><tr><th>rate</th><th>frequency</th></tr>";
      for (const json& k : c)
        p.o += "<tr>" + Cell(Fixed(k.value("rate", json()), 5)) +
               Cell(Fixed(k.value("freq", json()), 5)) + "</tr>";
      p.o += "</table>";
    }
    p.o += "</div>";
  }
  p.o += "</div>\n";
}

// The numbers of a drawn tree: every branch with its length, every node
// with its support or age.
std::string TreeNumbers(const std::vector<DrawNode>& t, bool dated) {
  std::string s =
      dated
          ? "<table><tr><th class=\"l\">node: taxa below</th><th>age</th><th>95% interval</th></tr>"
          : "<table><tr><th class=\"l\">branch to</th><th>length</th><th>label</th></tr>";
  // For each node first holds the leftmost tip below it and count the number of tips below it,
  // which together name an interior node in the table.
  std::vector<std::string> first(t.size());
  std::vector<int> count(t.size(), 0);
  // Sons have higher indices than their father, so a sweep from the end has a node's count
  // complete before it is added to the father's.
  for (size_t v = t.size(); v-- > 0;) {
    if (t[v].sons.empty()) {
      first[v] = t[v].name;
      count[v] = 1;
    }
    if (t[v].father >= 0) {
      const size_t f = static_cast<size_t>(t[v].father);
      count[f] += count[v];
      first[f] = first[v];  // sons come in order: the last one seen is the first son
    }
  }
  for (size_t v = 0; v < t.size(); v++) {
    const DrawNode& n = t[v];
    // In ((a,b),c) the inner node reads "2 taxa (a, ...)" and the root "3 taxa (a, ...)".
    const std::string who = n.sons.empty()
                                ? Esc(n.name)
                                : std::to_string(count[v]) + " taxa (" + Esc(first[v]) + ", ...)";
    // The table of ages leaves out the tips and any interior node whose comment gave no age. The
    // table of lengths leaves out the root instead, as no branch leads to it.
    if (dated) {
      if (n.sons.empty() || !n.hasAge) continue;
      s += "<tr>" + Cell(who, true) + Cell(Num(n.age, 10)) +
           Cell(n.hasInterval ? Num(n.lo, 10) + " - " + Num(n.hi, 10) : "-") + "</tr>";
    } else if (n.father >= 0) {
      // n.length is the text of the branch length as it was read, so the table shows the same
      // digits as the tree file and not a number printed again.
      s += "<tr>" + Cell(who, true) + Cell(Esc(n.length)) +
           Cell(n.sons.empty() ? "" : Esc(n.name)) + "</tr>";
    }
  }
  return s + "</table>";
}

void DrawTree(Page& p, const std::string& newick, const std::string& caption, bool dated,
              const std::string& unit, double zeroDate = NAN) {
  const std::vector<DrawNode> t = ReadDrawTree(newick);
  // A text that is no tree adds nothing at all, neither a caption nor an empty frame, and uses up
  // no id.
  if (t.empty()) return;
  // A name on any interior node is taken for a support. The caption mentions them only on undated
  // trees.
  bool labels = false;
  for (const DrawNode& n : t) labels = labels || (!n.sons.empty() && !n.name.empty());
  // The same nodes go to the drawing and to the table, so the two cannot differ in what was read.
  p.Figure(TreeFigure(p.Id(dated ? "dated" : "tree"), t, dated, unit, zeroDate),
           caption + (labels && !dated ? " Node labels (supports) beside their nodes." : ""),
           TreeNumbers(t, dated), true);
}

std::string TimeUnit(const json& c) {
  // Tip dates come before absolute_time when both are set. The text is not escaped here:
  // TreeFigure does that for the axis, and the caption in DataSet calls Esc itself.
  if (c.value("tip_dates", false))
    return "time before the most recent sample, " + Num(c.value("most_recent_date", 0.0), 10);
  return c.value("absolute_time", false) ? "the time unit of the calibrations"
                                         : "relative to the root";
}

void TreeTests(Page& p, const json& d) {
  const json& tests = d.value("tree_tests", json::array());
  // With no tests the section is left out whole, and with it the second drawing of the trees.
  if (!tests.is_array() || tests.empty()) return;
  p.o +=
      "<h3>Tree "
      "tests</h3><table><tr><th>tree</th><th>best</th><th>lnL</th><th>dlnL</th><th>SE</th><th>p "
      "KH</th>"
      "<th>p SH</th><th>p RELL</th></tr>";
  for (const json& r : tests)
    p.o += "<tr>" + Cell(Text(r.value("tree", json()))) +
           Cell(r.value("best", false) ? "best" : "") + Cell(Fixed(r.value("lnL", json()), 6)) +
           Cell(Fixed(r.value("dlnL", json()), 6)) + Cell(Fixed(r.value("se", json()), 6)) +
           Cell(Fixed(r.value("pKH", json()), 4)) + Cell(Fixed(r.value("pSH", json()), 4)) +
           Cell(Fixed(r.value("pRELL", json()), 4)) + "</tr>";
  p.o += "</table>\n<div class=\"row\">";
  // The trees are drawn again side by side so they can be compared with the rows above. Each gets
  // a new id from the counter, and one whose text cannot be read is passed over.
  for (const json& t : d.value("trees", json::array())) {
    const std::vector<DrawNode> dt = ReadDrawTree(t.value("newick", std::string()));
    if (dt.empty()) continue;
    p.o += "<figure class=\"side\"><div class=\"scroll\">" +
           TreeFigure(p.Id("testtree"), dt, false, "") + "</div><figcaption>Tree " +
           Text(t.value("tree", json())) + ", lnL " + Fixed(t.value("lnL", json()), 6) +
           "</figcaption></figure>";
  }
  p.o += "</div>\n";
}

void SiteRates(Page& p, const json& t) {
  const json& r = t.value("site_rates", json());
  // Data sets without rates for sites end here, before a heading is written.
  if (!r.is_object() || !r["rate"].is_array() || r["rate"].empty()) return;
  std::vector<double> x, y;
  std::string table = "<pre>site    rate  category\n";
  char b[80];
  // Index 0 is site 1, both on the axis and in the table. rate and category are parallel arrays,
  // which ReportJson stores together.
  for (size_t i = 0; i < r["rate"].size(); i++) {
    x.push_back(static_cast<double>(i + 1));
    y.push_back(r["rate"][i].get<double>());
    snprintf(b, sizeof b, "%4zu %8.3f %6d\n", i + 1, y.back(), r["category"][i].get<int>());
    table += b;
  }
  p.o += "<h4>Rates for sites</h4>";
  p.Figure(LineChart(p.Id("rates"), x, y, "site", "posterior mean rate"),
           "Posterior mean rate of every site along the alignment.", table + "</pre>");
}

// The reconstruction of a fit: the states at a site chosen on the page, and
// the changes along branches over all sites.
void Ancestral(Page& p, const json& t, const std::string& dataId) {
  // Works in two parts: a tree of circles that the page's script colours for one chosen site, and
  // a count of changes along each branch over all sites, made here. Both read the same member,
  // which ReportJson adds; without letters nothing is written.
  const json& a = t.value("ancestral", json());
  if (!a.is_object() || !a["letters"].is_array() || a["letters"].empty()) return;
  const int ns = a.value("ns", 0);
  // The first node's letters set the number of sites, which also limits the input field.
  const size_t nsite = a["letters"][0].get<std::string>().size();
  std::vector<int> fathers = a["father"].get<std::vector<int>>();
  std::vector<std::string> names = a["name"].get<std::vector<std::string>>();
  std::vector<std::string> letters = a["letters"].get<std::vector<std::string>>();
  // The id is used twice, on the drawing and in data-fig. The script adds "-n" or "-t" and the
  // node's index to it, so the two uses must agree.
  const std::string fig = p.Id("anc");
  // The reconstruction is embedded whole as JSON under dataId, and the script parses it once and
  // keeps it. The two empty paragraphs, classes states and changes, are filled by showSite on
  // loading and after every new choice of site.
  p.o +=
      "<h4>Ancestral states</h4><script type=\"application/json\" id=\"" + dataId + "\">" +
      ScriptJson(a) + "</script>\n<div class=\"site-chooser\" data-src=\"" + dataId +
      "\" data-fig=\"" + fig + "\"><label class=\"noprint\">Site (1 to " + std::to_string(nsite) +
      ", or #site=N after the page's address): <input type=\"number\" min=\"1\" max=\"" +
      std::to_string(nsite) +
      "\" value=\"1\"></label><div class=\"row\"><figure class=\"figbox\"><div class=\"scroll\">" +
      NodeTreeFigure(fig, fathers, names) +
      "</div><figcaption>Best states of the marginal reconstruction at the chosen site (T red, C "
      "blue, A green, G "
      "orange); interior nodes numbered as in the main output.</figcaption></figure><div "
      "class=\"side numbers\"><p "
      "class=\"states\"></p><p class=\"changes\"></p></div></div></div>\n";
  // Changes along branches: sites where the father's and the son's letters
  // are two different bases.
  auto base = [](char c) { return c == 'T' || c == 'U' || c == 'C' || c == 'A' || c == 'G'; };
  std::vector<std::string> labels;
  std::vector<double> counts;
  std::string table = "<table><tr><th class=\"l\">branch</th><th>changes</th></tr>";
  // One row for each node but the root, whose branch would have no father to compare with. letters
  // is indexed by the same v as fathers.
  for (size_t v = 0; v < fathers.size(); v++) {
    if (fathers[v] < 0) continue;
    const std::string& s = letters[v];
    const std::string& f = letters[static_cast<size_t>(fathers[v])];
    // Both letters must be bases, so a gap or an ambiguity code is never a change: TCAG- against
    // TTAGA counts 1, at site 2, and not the gap at site 5.
    int n = 0;
    for (size_t i = 0; i < nsite && i < s.size() && i < f.size(); i++)
      n += base(s[i]) && base(f[i]) && s[i] != f[i];
    // A branch is named by its two ends counted from 1: father index 6 and son index 1 give
    // "7..2". Indices below ns are tips and add their name.
    const std::string name = std::to_string(fathers[v] + 1) + ".." + std::to_string(v + 1) +
                             (static_cast<int>(v) < ns ? " " + names[v] : "");
    labels.push_back(name);
    counts.push_back(n);
    table += "<tr>" + Cell(Esc(name), true) + Cell(std::to_string(n)) + "</tr>";
  }
  // The chart shows the branches of most changes when there are many.
  std::vector<size_t> order(counts.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  // Up to 60 branches the chart keeps the order of the nodes. Beyond that the largest counts come
  // first, and the stable sort leaves equal counts in node order, so the choice is the same in
  // every run. The table beside it keeps all branches.
  if (order.size() > 60) {
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t x, size_t y) { return counts[x] > counts[y]; });
    order.resize(60);
  }
  // order holds indices, so labels and counts are picked by the same index and stay paired after
  // sorting.
  std::vector<std::string> l2;
  std::vector<double> c2;
  for (size_t i : order) {
    l2.push_back(labels[i]);
    c2.push_back(counts[i]);
  }
  p.Figure(
      BarChart(p.Id("changes"), l2, c2, "sites changed"),
      "Changes along branches: sites where the best states of the father and the son are different "
      "bases" +
          std::string(order.size() < counts.size() ? " (the 60 branches of most changes)." : "."),
      table + "</table>");
}

void Search(Page& p, const json& s) {
  // A search that is null or of another kind adds no section.
  if (!s.is_object()) return;
  p.o += "<h3>Tree search</h3><p>Method " + Text(s.value("method", json())) + "; best lnL " +
         Fixed(s.value("lnL", json()), 6) + ", np " + Text(s.value("np", json())) + ".</p>";
  // The stages serve as the rounds when the search has no rounds array of its own.
  const json& st = s.value("stages", json::array());
  // Rounds of a search that reports them beside its stages.
  const json& rounds = s.contains("rounds") && s["rounds"].is_array() ? s["rounds"] : st;
  if (rounds.is_array() && !rounds.empty()) {
    std::vector<double> x, y;
    std::string table = "<table><tr><th>round</th><th class=\"l\">stage</th><th>lnL</th></tr>";
    for (const json& r : rounds) {
      // A round is either an object with an lnL member or the bare number itself.
      const json lnL = r.is_object() ? r.value("lnL", json()) : r;
      // The size is read before the push, so rounds count from 1.
      x.push_back(static_cast<double>(x.size() + 1));
      // A round without a number is passed over by the line but keeps its row in the table, where
      // its lnL is a dash.
      y.push_back(lnL.is_number() ? lnL.get<double>() : NAN);
      std::string what = !r.is_object()        ? ""
                         : r.contains("stage") ? Text(r["stage"])
                         : r.contains("what")  ? Text(r["what"])
                                               : "";
      table += "<tr>" + Cell(std::to_string(x.size())) + Cell(what, true) + Cell(Fixed(lnL, 6)) +
               "</tr>";
    }
    p.Figure(LineChart(p.Id("search"), x, y, "round of the search", "lnL"),
             "lnL of the best tree over the rounds of the search.", table + "</table>");
  }
  if (s.contains("parameters") && s["parameters"].is_array()) {
    p.o +=
        "<div class=\"numbers\"><table><tr><th class=\"l\">parameter of the best "
        "tree</th><th>estimate</th></tr>";
    for (const json& e : s["parameters"])
      p.o += "<tr>" + Cell(Text(e.value("name", json())), true) +
             Cell(Fixed(e.value("estimate", json()), 5)) + "</tr>";
    p.o += "</table></div>";
  }
  // A newick member that is not a string throws here, and WriteReport then gives up the page.
  if (s.contains("newick"))
    DrawTree(p, s["newick"].get<std::string>(), "The best tree found, drawn to scale.", false, "");
}

// The tree whose branches carry the bootstrap supports, the supports as
// node labels.
void Supports(Page& p, const json& s) {
  // DataSet passes a null when there is no support member, and this test then skips the section. A
  // newick that is not a string is skipped too, where Search would throw.
  if (!s.is_object() || !s.contains("newick") || !s["newick"].is_string()) return;
  p.o += "<h3>Bootstrap supports</h3><p>" + Text(s.value("replicates", json())) +
         " replicates, each searched by " + Text(s.value("search", json())) +
         "; the support of a branch is the percentage of replicate trees that hold its split.</p>";
  // The supports need no data of their own: they are the interior labels in the Newick text, so
  // DrawTree shows them in the drawing and in the label column of the table.
  DrawTree(p, s["newick"].get<std::string>(),
           "The tree with the bootstrap support of every branch, drawn to scale.", false, "");
}

// The choice of a model: the rows of an array whose entries name a model
// and give its criteria.
void ModelTest(Page& p, const json& m) {
  // rows points into m and copies nothing. It stays at m when that is an array already; for an
  // object it moves to the first member that is a non-empty array starting with an object,
  // whatever its key.
  const json* rows = &m;
  if (m.is_object())
    for (const auto& [k, v] : m.items())
      if (v.is_array() && !v.empty() && v[0].is_object()) {
        rows = &v;
        break;
      }
  if (!rows->is_array() || rows->empty()) return;
  p.o += "<h2>Model choice</h2>";
  // Each criterion gets its own figure and table, because a model may lack one of them and the
  // best model may differ between them.
  for (const char* crit : {"AIC", "AICc", "BIC"}) {
    std::vector<std::string> labels;
    std::vector<double> values;
    double best = INFINITY;
    for (const json& r : *rows)
      if (r.is_object() && r.contains(crit) && r[crit].is_number())
        best = std::min(best, r[crit].get<double>());
    // best is still infinite when no row gave a finite number, and the criterion is then passed
    // over.
    if (!std::isfinite(best)) continue;
    std::string table = std::string("<table><tr><th class=\"l\">model</th><th>") + crit +
                        "</th><th>&Delta;" + crit + "</th></tr>";
    for (const json& r : *rows) {
      if (!r.is_object() || !r.contains(crit) || !r[crit].is_number()) continue;
      const std::string name = r.contains("model")  ? Text(r["model"])
                               : r.contains("name") ? Text(r["name"])
                                                    : "?";
      labels.push_back(name);
      // The smallest value is the best, so no difference is negative: 2010.5 and 2003.2 give 7.3
      // and 0. Drawn in full, the criteria would make bars of nearly equal length.
      values.push_back(r[crit].get<double>() - best);
      table += "<tr>" + Cell(name, true) + Cell(Fixed(r[crit], 6)) + Cell(Fixed(values.back(), 6)) +
               "</tr>";
    }
    p.Figure(BarChart(p.Id("models"), labels, values,
                      std::string("difference in ") + crit + " from the best model"),
             std::string("Models by ") + crit + ": the difference from the best (0).",
             table + "</table>");
  }
}

// index is the position of the data set in the run, used only to make ids; the number in the
// heading comes from the summary.
void DataSet(Page& p, const json& d, size_t index) {
  p.o += "<h2>Data set " + Text(d.value("dataset", json())) +
         (d.value("gene", json()).is_number() ? ", gene " + Text(d["gene"]) : "") + "</h2>\n";
  DataSummary(p, d);
  const json& trees = d.value("trees", json::array());
  if (trees.is_array() && !trees.empty()) {
    FitTable(p, trees);
    // k counts every tree, with a reconstruction or without, so the second tree of the first data
    // set always has the id ancdata-0-1.
    size_t k = 0;
    for (const json& t : trees) {
      p.o += "<h3>Tree " + Text(t.value("tree", json())) + ": lnL " +
             Fixed(t.value("lnL", json()), 6) + "</h3>";
      Estimates(p, t);
      DrawTree(p, t.value("newick", std::string()),
               "Tree " + Text(t.value("tree", json())) + " drawn to scale.", false, "");
      const json& c = t.value("clock_estimates", json());
      // A dated tree is drawn in addition to the one with branch lengths. most_recent_date is
      // passed on only with tip dates; otherwise NAN keeps the row of dates off the axis.
      if (c.is_object() && c.contains("dated_tree"))
        DrawTree(
            p, c["dated_tree"].get<std::string>(),
            "Time tree with the 95% intervals of the node ages as bars (" + Esc(TimeUnit(c)) + ").",
            true, TimeUnit(c),
            c.value("tip_dates", false) ? c.value("most_recent_date", 0.0) : NAN);
      SiteRates(p, t);
      Ancestral(p, t, "ancdata-" + std::to_string(index) + "-" + std::to_string(k++));
    }
  }
  // The tests compare the trees with each other, so they follow after all the fits have been
  // shown.
  TreeTests(p, d);
  if (d.contains("search")) Search(p, d["search"]);
  Supports(p, d.value("support", json()));
  if (d.contains("model_test")) ModelTest(p, d["model_test"]);
}

void Dating(Page& p, const json& g) {
  // Anything but an object adds nothing, which covers a null left for a run without dating.
  if (!g.is_object()) return;
  p.o += "<h2>Divergence times over the loci</h2><p>Clock " + Text(g.value("clock", json())) +
         ", " + Text(g.value("loci", json())) + " loci, lnL " + Fixed(g.value("lnL", json()), 6) +
         ", np " + Text(g.value("np", json())) + ".</p>";
  // No zeroDate is given, so this axis shows ages without dates.
  if (g.contains("dated_tree"))
    DrawTree(p, g["dated_tree"].get<std::string>(),
             "Master tree with the 95% intervals of the node ages as bars.", true,
             "the time unit of the calibrations");
  // The estimates as the main output lists them: an error that could not be
  // had (an estimate on a bound) shown as "*".
  auto se = [](const json& e) {
    return e.value("se", json()).is_number() ? Fixed(e["se"], 5) : std::string("*");
  };
  p.o +=
      "<div class=\"row\"><div class=\"side numbers\"><table><tr><th>node</th><th class=\"l\">taxa "
      "below</th>"
      "<th>age</th><th>SE</th><th>95% interval</th></tr>";
  // One row for each node: a calibrated node shows that word in the SE column in place of an error
  // or "*".
  for (const json& a : g.value("ages", json::array())) {
    const json& clade = a.value("clade", json::array());
    // The clade lists the taxa below the node, and the first of them stands for the rest, as in
    // TreeNumbers.
    const std::string who = std::to_string(clade.size()) + " taxa" +
                            (clade.empty() ? "" : " (" + Text(clade[0]) + ", ...)");
    // Taken to hold the lower bound first and the upper second; a node without the array gets a
    // dash.
    const json& ci = a.value("ci95", json());
    p.o += "<tr>" + Cell(Text(a.value("node", json()))) + Cell(who, true) +
           Cell(Fixed(a.value("estimate", json()), 5)) +
           Cell(a.value("calibrated", false) ? "calibrated" : se(a)) +
           Cell(ci.is_array() ? Fixed(ci[0], 5) + " - " + Fixed(ci[1], 5) : "-") + "</tr>";
  }
  p.o +=
      "</table></div><div class=\"side numbers\"><table><tr><th>locus</th><th "
      "class=\"l\">parameter</th>"
      "<th>estimate</th><th>SE</th></tr>";
  for (const json& l : g.value("loci_estimates", json::array())) {
    const std::string locus = Text(l.value("locus", json()));
    // Rates carry no name of their own, so they are numbered from 1 within each locus.
    int k = 0;
    for (const json& r : l.value("rates", json::array()))
      p.o += "<tr>" + Cell(locus) + Cell("rate " + std::to_string(++k), true) +
             Cell(Fixed(r.value("estimate", json()), 5)) + Cell(se(r)) + "</tr>";
    // A locus that lacks one of these two parameters simply has no row for it.
    for (const char* what : {"kappa", "alpha"})
      if (l.value(what, json()).is_object())
        p.o += "<tr>" + Cell(locus) + Cell(what, true) +
               Cell(Fixed(l[what].value("estimate", json()), 5)) + Cell(se(l[what])) + "</tr>";
  }
  p.o += "</table></div></div>\n";
}

}  // namespace

// j is taken by value, so the members added for the page do not reach a summary the caller keeps.
json ReportJson(json j) {
  // On a summary without data sets this makes a null member, whose size of 0 stops the loop at
  // once.
  json& sets = j["datasets"];
  // Data sets and their trees are matched by position, so both sides must list them in the same
  // order; the shorter list ends each loop.
  for (size_t i = 0; i < summary.sets.size() && i < sets.size(); i++) {
    const SummaryDataSet& s = summary.sets[i];
    for (size_t k = 0; k < s.trees.size() && k < sets[i]["trees"].size(); k++) {
      json& t = sets[i]["trees"][k];
      if (s.trees[k].rateMatrix.size() == 16) t["rate_matrix"] = s.trees[k].rateMatrix;
      // A data set with gene set gets the rate matrix and nothing from ancKept.
      if (s.gene) continue;
      // Reconstructions are matched by the numbers of data set and tree, not by position, since
      // ancKept.fits is one list for all sets.
      for (const AncestralFit& a : ancKept.fits) {
        if (a.dataset != s.dataset || a.tree != s.trees[k].tree) continue;
        if (!a.rate.empty()) t["site_rates"] = {{"rate", a.rate}, {"category", a.category}};
        if (!a.letters.empty()) {
          // Two digits a site: the probability in percent, "**" for 100.
          json pr = json::array();
          // The script takes row 0 as node ns, the first interior one, so the rows must stay in
          // node order and begin there.
          for (const std::vector<float>& row : a.p) {
            std::string pc(2 * row.size(), '0');
            for (size_t u = 0; u < row.size(); u++) {
              // 0.873 rounds to 87 and is written "87", 0.04 becomes "04", and 0.996 rounds to 100
              // and becomes "**", which the script shows as 1.00. The fixed width of two lets it
              // find site i at position 2 * i.
              const long c = std::lround(row[u] * 100);
              pc[2 * u] = c >= 100 ? '*' : static_cast<char>('0' + c / 10);
              pc[2 * u + 1] = c >= 100 ? '*' : static_cast<char>('0' + c % 10);
            }
            pr.push_back(std::move(pc));
          }
          t["ancestral"] = {{"ns", s.ns},
                            {"father", a.father},
                            {"name", a.name},
                            {"letters", a.letters},
                            {"p", pr}};
        }
      }
    }
  }
  return j;
}

// Builds the page in memory from a summary that ReportJson has already enlarged; without that step
// the rate matrices, site rates and ancestral states would be missing, with no error.
std::string ReportPage(const json& run) {
  Page p;
  p.o = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>" +
        Esc(run.value("program", std::string("tavorn"))) +
        " report: " + Text(run.value("seqfile", json())) + "</title>\n<style>" + STYLE +
        "</style>\n</head><body>\n";
  Heading(p, run);
  size_t i = 0;
  // i rises with every data set, which keeps the ids of the embedded data apart.
  for (const json& d : run.value("datasets", json::array())) DataSet(p, d, i++);
  if (run.contains("dating")) Dating(p, run["dating"]);
  // A model choice may belong to the whole run or to one data set; DataSet shows the second kind
  // with the same function.
  if (run.contains("model_test")) ModelTest(p, run["model_test"]);
  // The script replaces this sentence once the page is loaded, so it stays to be read where
  // scripts do not run. The paragraph needs its id, because the check writes its results there.
  p.o += "<p id=\"report-status\">Page check: not run.</p>\n<script>" + std::string(SCRIPT) +
         "</script>\n</body></html>\n";
  return p.o;
}

void WriteReport(const std::string& name, json summaryJson) {
  // A member of another shape than the page expects (a summary written by
  // a newer part of the program) costs the page, never the run's results.
  std::string page;
  try {
    // The page is complete before the file is opened, so an exception leaves no half-written
    // report and does not touch an older file of that name.
    page = ReportPage(ReportJson(std::move(summaryJson)));
  } catch (const json::exception& e) {
    printf("\nThe report %s cannot be written: %s\n", name.c_str(), e.what());
    return;
  }
  FILE* f = OpenFilePlain(name.c_str(), "w");
  // A file that cannot be opened is reported on standard output only; the function returns
  // nothing, so the run goes on either way.
  if (!f) {
    printf("\nThe report %s cannot be written.\n", name.c_str());
    return;
  }
  fputs(page.c_str(), f);
  CloseFile(f);
}
