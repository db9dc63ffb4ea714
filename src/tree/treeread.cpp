#include "tree/treeread.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "core/com.h"
#include "tree/clock.h"
#include "tree/conversions.h"
#include "tree/tree.h"
#include "tree/treewrite.h"
#include "util/error.h"
#include "util/files.h"
#include "util/log.h"
#include "util/text.h"
#include "util/vecmat.h"

CalibrationMarks calmarks;

namespace {

constexpr size_t MAXTOKEN = 32000;  // a tip token is shorter than this
constexpr size_t MAXNUMBER = 400;   // longest numeral accepted

// A line ends at "\n", "\r\n" or a lone "\r".
void DropLine(FILE* f) {
  int c;
  size_t skipped = 0;
  while ((c = fgetc(f)) != EOF && c != '\n' && c != '\r') SkipGuard(f, skipped, "line end");
  if (c == '\r' && (c = fgetc(f)) != '\n' && c != EOF) ungetc(c, f);
}

// Reads the characters of a numeral (after blanks) and pushes back the first
// character that cannot belong to one.
std::string ReadNumeral(FILE* f) {
  int c;
  while ((c = fgetc(f)) != EOF && isspace(c)) {
  }
  std::string s;
  while (c != EOF && (isdigit(c) || c == '.' || c == '+' || c == '-' || c == 'e' || c == 'E')) {
    s.push_back(static_cast<char>(c));
    if (s.size() > MAXNUMBER) FatalError("number too long in tree file");
    c = fgetc(f);
  }
  if (c != EOF) ungetc(c, f);
  return s;
}

// A numeral too large for a double (1e999) is no number either.
bool ParseReal(const char* s, double& x) {
  char* end;
  double v = strtod(s, &end);
  if (end == s || !std::isfinite(v)) return false;
  x = v;
  return true;
}

// The file a tree comes from, for messages.
std::string TreeFileName(FILE* f) {
  std::string name = FileName(f);
  if (name.empty()) name = com.treef;
  return name.empty() ? std::string("of trees") : name;
}

// " a.phy", the sequence file for messages ("" when there is none).
std::string SeqFileForMessages() { return com.seqf.empty() ? std::string() : " " + com.seqf; }

bool ParseInt(const char* s, int& x) {
  char* end;
  long v = strtol(s, &end, 10);
  if (end == s || v < INT_MIN || v > INT_MAX) return false;
  x = static_cast<int>(v);
  return true;
}

[[noreturn]] void NumberExpected(char mark) {
  FatalError(std::string("number expected after '") + mark + "' in tree");
}

// The whole numeral must be the number: 0.3.7 or 1e-3-2 are refused, not
// read as 0.3 or 0.001.
double ReadRealAfter(FILE* f, char mark) {
  std::string s = ReadNumeral(f);
  double x;
  if (!ParseReal(s.c_str(), x)) NumberExpected(mark);
  char* end;
  strtod(s.c_str(), &end);
  if (*end != '\0')
    FatalError("malformed number " + s + " after '" + mark + "' in the tree file " +
               TreeFileName(f));
  return x;
}

int ReadIntAfter(FILE* f, char mark) {
  int x;
  if (!ParseInt(ReadNumeral(f).c_str(), x)) NumberExpected(mark);
  return x;
}

// One integer for the branch list; false when none can be read.
bool ReadBranchNumber(FILE* f, int& x) { return ParseInt(ReadNumeral(f).c_str(), x); }

// The characters that end a tip token ("@" aside, see Tip).
bool IsSpecial(int c) { return c > 0 && strchr("(),:#$=@><;", c) != nullptr; }

// State of one tree being read.
struct TreeReader {
  FILE* f = nullptr;
  int copyname = 0;
  int level = 0;
  int cnode = -1;  // interior node whose sons are being read
  int inode = 0;   // last node closed or attached
  int nextname = 0;
  std::vector<int> count;
  std::vector<int> cladelabel;
  std::unordered_map<std::string, int> byname;  // sequence of each name, built at the first name
  std::vector<char> lengthgiven;                // per node: a ':' length was read
  bool afterlength = false;                     // a length was the last item, no separator since
  int haslength = 0, haslabel = 0;

  void Attach(int s) {
    if (tree.nbranch >= NBRANCH) FatalError("too many branches in the tree");
    Node& fa = nodes[cnode];
    fa.sons[fa.nson++] = s;
    nodes[s].father = cnode;
    tree.branches[tree.nbranch][0] = cnode;
    tree.branches[tree.nbranch][1] = s;
    nodes[s].ibranch = tree.nbranch++;
  }

  void OpenNode() {
    level++;
    if (tree.nnode >= 2 * com.ns - 1) FatalError("check #seqs and tree: perhaps too many '('?");
    int v = tree.nnode++;
    if (cnode == -1) {
      tree.root = v;
    } else {
      if (nodes[cnode].nson >= MAXNSONS)
        FatalError("a node with more than " + std::to_string(MAXNSONS) + " sons in the tree file " +
                   TreeFileName(f) + ": resolve it into nodes of at most " +
                   std::to_string(MAXNSONS) + " sons");
      Attach(v);
    }
    cnode = v;
  }

  void CloseNode() {
    if (cnode == -1) FatalError("more ')' than '(' in tree");
    // A clade without members has no place in the tree (and no tip below
    // it to start the likelihood from).
    if (nodes[cnode].nson == 0) FatalError("empty clade () in the tree file " + TreeFileName(f));
    level--;
    inode = cnode;
    cnode = nodes[cnode].father;
  }

  // The numbers inside a quoted label; a mark without a number after it is
  // taken as plain text.
  void QuotedLabel(const std::string& text) {
    Node& nd = nodes[inode];
    nd.nodeStr = text;
    auto after = [&](char a, char b) -> const char* {
      size_t p = text.find(a);
      if (p == std::string::npos && b) p = text.find(b);
      return p == std::string::npos ? nullptr : text.c_str() + p + 1;
    };
    int k;
    if (const char* p = after('#', '<'); p && ParseReal(p, nd.label)) haslabel = 1;
    if (const char* p = after('>', 0); p && ParseReal(p, nd.branch))
      calmarks.lower[inode] = nd.branch;
    if (const char* p = after('<', 0); p) ParseReal(p, calmarks.upper[inode]);
    if (const char* p = after('$', 0); p && ParseInt(p, k)) {
      cladelabel[inode] = k;
      haslabel = 1;
    }
    if (const char* p = after('=', '@'); p && ParseReal(p, nd.age) && com.clock) nd.fossil = 1;
  }

  void Quote() {
    std::string text;
    int c;
    while ((c = fgetc(f)) != EOF && c != '\'' && c != '"') {
      text.push_back(static_cast<char>(c));
      if (text.size() >= MAXTOKEN)
        FatalError("quoted label of 32000 or more characters in the tree file " + TreeFileName(f));
    }
    if (c == EOF) FatalError("EOF when reading node label");
    QuotedLabel(text);
  }

  // A token from its first character up to a line end or a special
  // character ("@" aside), trailing blanks cut off.
  std::string Token(int first) {
    std::string tok(1, static_cast<char>(first));
    int c;
    while ((c = fgetc(f)) != EOF && c != '\n' && c != '\r' && (!IsSpecial(c) || c == '@')) {
      tok.push_back(static_cast<char>(c));
      if (tok.size() >= MAXTOKEN) FatalError("tip name of 32000 or more characters in tree");
    }
    if (c != EOF) ungetc(c, f);
    while (!tok.empty() && isspace(static_cast<unsigned char>(tok.back()))) tok.pop_back();
    return tok;
  }

  // A token right after ")" names the clade just closed: a support value
  // (bootstrap, aLRT/UFBoot "80/95") or a node name. It is kept as the
  // node's text and plays no part in the analysis.
  void NodeName(int first) { nodes[inode].nodeStr = Token(first); }

  // A comment in square brackets ("[&R]", "[95]") is skipped.
  void Comment() {
    int c;
    size_t skipped = 0;
    while ((c = fgetc(f)) != EOF && c != ']') SkipGuard(f, skipped, "end of a [comment]");
    if (c == EOF) FatalError("EOF inside a [comment] of the tree file");
  }

  void Tip(int first) { AddTip(Token(first)); }

  // A name in quotes where a tip is expected ('Homo sapiens'): the quote
  // doubled inside stands for itself.
  void QuotedTip(int quote) {
    std::string tok;
    int c;
    while ((c = fgetc(f)) != EOF) {
      if (c == quote) {
        c = fgetc(f);
        if (c != quote) break;
      }
      tok.push_back(static_cast<char>(c));
      if (tok.size() >= MAXTOKEN) FatalError("tip name of 32000 or more characters in tree");
    }
    if (c == EOF) FatalError("EOF when reading a quoted tip name in the tree");
    ungetc(c, f);
    AddTip(tok);
  }

  // The sequence name that tok is with its "@" written as "_", or "".
  static std::string AtAsUnderscore(const std::string& tok) {
    for (int i = 0; i < com.ns; i++) {
      std::string name = com.seqname[i];
      if (name.find('@') == std::string::npos || name.size() != tok.size()) continue;
      std::replace(name.begin(), name.end(), '@', '_');
      if (name == tok) return com.seqname[i];
    }
    return "";
  }

  void AddTip(const std::string& tok) {
    if (cnode == -1) FatalError(std::string("tip ") + tok + " outside the parentheses of the tree");
    // (a:0.1 b,c) lacks a comma; (a,b):0.1c puts a tip where a label or a
    // comma belongs.
    if (afterlength)
      FatalError("name " + tok + " right after a branch length in the tree file " +
                 TreeFileName(f) + " (',' missing?)");

    int j = -1, kind = IsNameNumber(tok.c_str());
    if (kind == 0 || kind == 2) {
      j = atoi(tok.c_str()) - 1;
      if (kind == 2) com.seqname[j] = tok.substr(0, LSPNAME);
    } else if (copyname) {
      if (nextname >= com.ns) FatalError("error in tree: too many species in tree");
      j = nextname++;
      com.seqname[j] = tok.substr(0, LSPNAME);
    } else {
      if (byname.empty())
        for (int i = 0; i < com.ns; i++) byname.emplace(com.seqname[i], i);  // first of equal names
      if (auto it = byname.find(tok); it != byname.end()) j = it->second;
      if (j == -1) {
        std::string msg = tok + " is in the tree file " + TreeFileName(f) +
                          " but not in the alignment" + SeqFileForMessages();
        if (std::string near = AtAsUnderscore(tok); !near.empty())
          msg += ": did you mean " + near +
                 "? (\"@\" in names becomes \"_\" in trees written by IQ-TREE)";
        else
          msg += " (names must match exactly)";
        FatalError(msg);
      }
    }
    if (nodes[cnode].nson >= MAXNSONS) FatalError("too many daughter nodes, raise MAXNSONS");
    Attach(j);
    count[j]++;
    inode = j;
  }

  // Reads the tree up to ";" at level 0; false at the end of the file.
  bool Body() {
    int c;
    // After "(" and "," a tip may follow: a quote there starts its name.
    bool tipNext = false;
    bool closed = false;  // the last character other than a blank was ")"
    size_t skipped = 0;   // bytes in a row that only separate
    while ((c = fgetc(f)) != EOF) {
      const bool tipHere = tipNext;
      tipNext = c == '(' || c == ',' || (tipHere && isspace(c));
      bool afterClose = closed;
      if (!isspace(c)) closed = false;
      if (c == '(' || c == ')' || c == ',') afterlength = false;
      if (c == ',' || (!IsSpecial(c) && c != '\'' && c != '"' && !isgraph(c) && c <= 127))
        SkipGuard(f, skipped, "end of the tree");
      else
        skipped = 0;
      switch (c) {
        case '(':
          OpenNode();
          break;
        case ')':
          CloseNode();
          closed = true;
          break;
        case '[':
          Comment();
          closed = afterClose;
          tipNext = tipHere;
          break;
        case ',':
          break;
        case ':':
          haslength = 1;
          if (lengthgiven[inode])
            FatalError("two branch lengths for one node (':' after a length) in the tree file " +
                       TreeFileName(f));
          nodes[inode].branch = ReadRealAfter(f, ':');
          lengthgiven[inode] = 1;
          afterlength = true;
          break;
        case '>':
          nodes[inode].branch = calmarks.lower[inode] = ReadRealAfter(f, '>');
          break;
        case '#':
        case '<':
          haslabel = 1;
          nodes[inode].label = ReadRealAfter(f, static_cast<char>(c));
          if (c == '<') calmarks.upper[inode] = nodes[inode].label;
          break;
        case '$':
          haslabel = 1;
          cladelabel[inode] = ReadIntAfter(f, '$');
          break;
        case '@':
        case '=':
          // A second age would replace the first unseen (">0.05@0.06@0.07").
          if (com.clock && nodes[inode].fossil)
            FatalError("two ages ('@' or '=') for " + NodeLabel(inode, false) +
                       " in the tree file " + TreeFileName(f) + ": give one");
          nodes[inode].age = ReadRealAfter(f, static_cast<char>(c));
          if (com.clock) nodes[inode].fossil = 1;
          break;
        case '\'':
        case '"':
          if (tipHere)
            QuotedTip(c);
          else
            Quote();
          break;
        case ';':
          if (level != 0) FatalError("; in treefile");
          return true;
        default:
          // bytes above 127 start names too (UTF-8)
          if (!isgraph(c) && c <= 127) break;
          if (afterClose)
            NodeName(c);
          else
            Tip(c);
      }
    }
    return false;
  }
};

// Branch types from the labels, under clock > 1.
void BranchTypes(const std::vector<int>& cladelabel) {
  bool clades = false;
  for (int i = 0; i < tree.nnode; i++) clades |= cladelabel[i] != -1;
  if (clades) {
    SpreadCladeLabels(tree.root, 0, cladelabel);
  } else {
    for (int i = 0; i < tree.nnode; i++)
      if (i != tree.root && nodes[i].label == -1) nodes[i].label = 0;
  }
  int nbtype = 0;
  for (int i = 0; i < tree.nnode; i++) {
    if (i == tree.root) continue;
    double t = std::trunc(nodes[i].label);
    if (!(t >= 0 && t <= tree.nbranch - 1)) {
      char label[40];
      snprintf(label, sizeof label, "%g", nodes[i].label);
      FatalError("branch label in the tree: the branch to " + NodeLabel(i, false) + " carries #" +
                 label + "; branch classes are #0 to #" + std::to_string(tree.nbranch - 1));
    }
    nbtype = std::max(nbtype, static_cast<int>(t) + 1);
  }
  if (nbtype <= 1) FatalError("need branch labels in the tree for the model.");
  Log(LogLevel::QUIET, "\n%d branch types are in tree. Stop if wrong.", nbtype);
  com.nbtype = nbtype;
}

// A tree with lengths in which some branches have none: those become 0,
// which the user should hear about (a forgotten length is easy to miss).
void WarnMissingLengths(const std::vector<char>& given, FILE* f) {
  constexpr int SHOWN = 5;
  int missing = 0;
  std::string which;
  for (int i = 0; i < tree.nnode; i++) {
    if (i == tree.root || given[i]) continue;
    if (++missing <= SHOWN) {
      if (!which.empty()) which += ", ";
      which += i < com.ns ? com.seqname[i] : "node " + std::to_string(i + 1);
    }
  }
  if (missing == 0) return;
  Log(LogLevel::QUIET,
      "\nWarning: %d branch%s without a length in the tree file %s, taken as 0: %s%s", missing,
      missing > 1 ? "es" : "", TreeFileName(f).c_str(), which.c_str(),
      missing > SHOWN ? ", ..." : "");
}

}  // namespace

void ReadTreeFileHeader(FILE* ftree, int& ntree, int& isnexus) {
  isnexus = 0;
  int n1, n2;
  bool one = ParseInt(ReadNumeral(ftree).c_str(), n1);
  if (one && ParseInt(ReadNumeral(ftree).c_str(), n2)) {
    if (n1 != com.ns)
      FatalError(
          "Number of sequences different in tree and seq files. (the head line of the tree file " +
          TreeFileName(ftree) + " gives " + std::to_string(n1) + " sequences, the alignment has " +
          std::to_string(com.ns) + ": correct the first number of that line, or remove the line)");
    ntree = n2;
    return;
  }
  if (one) {
    ntree = n1;
    return;
  }
  int c;
  size_t skipped = 0;
  while ((c = fgetc(ftree)) != EOF && !isalnum(c)) {
    SkipGuard(ftree, skipped, "tree");
    // a comment such as the rooting mark "[&R]" before the first tree
    if (c == '[') {
      while ((c = fgetc(ftree)) != EOF && c != ']') SkipGuard(ftree, skipped, "end of a [comment]");
      if (c == EOF) break;
      continue;
    }
    if (c == '(') {
      ungetc(c, ftree);
      ntree = -1;
      return;
    }
  }
  Log(LogLevel::QUIET, "\n# seqs in tree file does not match.  Read as the nexus format.");
  std::string line;
  auto find = [&](const char* word, const char* err) {
    for (;;) {
      if (!ReadLine(ftree, line)) FatalError(err);
      ChangeCase(line, 0);
      if (line.find(word) != std::string::npos) return;
    }
  };
  find("begin tree", "tree err1: EOF");
  isnexus = 1;
  ntree = -1;
  // The table of names is optional: a block may start with its trees.
  for (;;) {
    long start = ftell(ftree);
    if (!ReadLine(ftree, line)) FatalError("tree err2: EOF");
    ChangeCase(line, 0);
    if (line.find("translate") != std::string::npos) break;
    size_t p = line.find_first_not_of(" \t");
    if (p != std::string::npos &&
        (line.compare(p, 5, "tree ") == 0 || line.compare(p, 5, "tree=") == 0 ||
         line.compare(p, 5, "utree") == 0)) {
      if (start < 0 || fseek(ftree, start, SEEK_SET) != 0)
        FatalError("cannot go back in the tree file " + TreeFileName(ftree));
      return;
    }
  }
  // A table that ends on its own first line is over; scanning on for ";"
  // would swallow the first tree.
  if (line.find(';', line.find("translate")) != std::string::npos) return;
  while ((c = fgetc(ftree)) != ';') {
    if (c == EOF) FatalError("tree err3: EOF");
    SkipGuard(ftree, skipped, "end of the translate table");
  }
  if (!ReadLine(ftree, line)) FatalError("tree err4: EOF");
}

int IsNameNumber(const char* token) {
  if (com.ns < 1) FatalError("ns=0 in IsNameNumber");
  const char* us = strchr(token, '_');
  int kind = 0;
  if (us && std::all_of(token, us, [](char c) { return isdigit(static_cast<unsigned char>(c)); })) {
    kind = 2;
  } else {
    for (const char* p = token; *p; p++)
      if (!isdigit(static_cast<unsigned char>(*p))) return 1;
  }
  long long n = 0;
  for (const char* p = token; isdigit(static_cast<unsigned char>(*p)); p++)
    n = std::min<long long>(n * 10 + (*p - '0'), INT_MAX);
  if (n < 1 || n > com.ns)
    FatalError("species number " + std::to_string(n) + " in the tree file " +
               TreeFileName(nullptr) + " outside range: tips given by number must lie in 1 to " +
               std::to_string(com.ns));
  return kind;
}

void SpreadCladeLabels(int node, int inherited, const std::vector<int>& cladelabel) {
  // Explicit stack: a caterpillar tree of many tips is deep.
  std::vector<std::pair<int, int>> stack{{node, inherited}};
  while (!stack.empty()) {
    auto [v, lab] = stack.back();
    stack.pop_back();
    if (cladelabel[v] != -1) lab = cladelabel[v];
    if (v != tree.root && nodes[v].label == -1) nodes[v].label = lab;
    for (int k = nodes[v].nson - 1; k >= 0; k--) stack.emplace_back(nodes[v].sons[k], lab);
  }
}

int ReadTreeP(FILE* ftree, int& haslength, int& haslabel, int copyname, int popline) {
  int ns = com.ns;
  if (ns < 1) FatalError("need to know ns before reading tree.");
  if (NodeCapacity() < 2 * ns - 1) AllocateNodes(2 * ns - 1);
  if (static_cast<int>(com.seqname.size()) < ns) com.seqname.resize(ns);
  TreeReader r;
  r.f = ftree;
  r.copyname = copyname;
  r.cladelabel.assign(2 * ns - 1, -1);
  r.count.assign(ns, 0);
  calmarks.lower.assign(2 * ns - 1, std::nan(""));
  calmarks.upper.assign(2 * ns - 1, std::nan(""));
  r.lengthgiven.assign(2 * ns - 1, 0);
  haslength = haslabel = 0;
  tree.nnode = ns;
  tree.nbranch = 0;
  for (int i = 0; i < 2 * ns - 1; i++) {
    Node& nd = nodes[i];
    nd.ibranch = nd.father = -1;
    nd.nson = 0;
    nd.label = -1;
    nd.branch = nd.age = 0;
    nd.fossil = 0;
    nd.nodeStr.clear();
  }

  int c;
  while ((c = fgetc(ftree)) != EOF && isspace(c)) {
  }
  if (c == EOF) return -1;
  if (isdigit(c)) {
    ungetc(c, ftree);
    return ReadTreeB(ftree, popline);
  }
  size_t skipped = 0;
  while (c != '(') {
    if ((c = fgetc(ftree)) == EOF) return -1;
    SkipGuard(ftree, skipped, "tree");
  }
  ungetc(c, ftree);
  bool done = r.Body();
  haslength = r.haslength;
  haslabel = r.haslabel;
  if (!done) {
    // Not a clean end of the file: a tree was begun. Said aloud, so that a
    // cut or unfinished file is not taken for one with fewer trees.
    Log(LogLevel::QUIET,
        "\nend of the tree file inside a tree (';' missing?): the tree is not read.");
    return -1;
  }
  if (popline) DropLine(ftree);

  for (int j = 0; j < ns; j++) {
    if (r.count[j] > 1)
      FatalError("seq " + std::to_string(j + 1) + " (" + com.seqname[j] +
                 ") occurs more than once in the tree of the tree file " + TreeFileName(ftree) +
                 ": keep one of its tips");
    if (r.count[j] == 0)
      FatalError("seq " + std::to_string(j + 1) + " (" + com.seqname[j] + ") of the alignment" +
                 SeqFileForMessages() + " is missing in the tree of the tree file " +
                 TreeFileName(ftree) + ": every sequence must be a tip of the tree");
  }
  if (tree.nnode != tree.nbranch + 1) {
    Log(LogLevel::QUIET, "\nnnode%6d != nbranch%6d + 1\n", tree.nnode, tree.nbranch);
    FatalError("the tree of the tree file " + TreeFileName(ftree) + " is not one connected tree");
  }
  if (haslength) WarnMissingLengths(r.lengthgiven, ftree);
  if (com.clock > 1) BranchTypes(r.cladelabel);
  return 0;
}

namespace {

// Refuses a branch list that does not describe one tree: a son with two
// fathers, a node with more than MAXNSONS sons, node numbers beyond the
// nbranch + 1 nodes of the tree, or nodes not reached from the root.
void CheckBranchList(int root) {
  int nnode = tree.nbranch + 1;
  std::vector<int> father(nnode, -1), nson(nnode, 0);
  for (int i = 0; i < tree.nbranch; i++) {
    int f = tree.branches[i][0], s = tree.branches[i][1];
    if (f >= nnode || s >= nnode) FatalError("ReadTreeB: node numbers do not form a tree");
    if (father[s] != -1) FatalError("ReadTreeB: a node has two fathers");
    father[s] = f;
    if (++nson[f] > MAXNSONS) FatalError("too many daughter nodes, raise MAXNSONS");
  }
  // With one father per node, the list is a tree when every node is reached
  // from the root.
  std::vector<std::vector<int>> sons(nnode);
  for (int i = 0; i < tree.nbranch; i++) sons[tree.branches[i][0]].push_back(tree.branches[i][1]);
  std::vector<int> stack{root};
  int reached = 0;
  while (!stack.empty()) {
    int v = stack.back();
    stack.pop_back();
    reached++;
    stack.insert(stack.end(), sons[v].begin(), sons[v].end());
  }
  if (reached != nnode) FatalError("ReadTreeB: node numbers do not form a tree");
}

}  // namespace

int ReadTreeB(FILE* ftree, int popline) {
  int ns = com.ns;
  if (com.clock) {
    Log(LogLevel::QUIET, "\nbranch representation of tree might not work with clock model.");
    WaitForKey();
  }
  int nbranch;
  if (!ReadBranchNumber(ftree, nbranch)) return -1;
  if (nbranch < 1 || nbranch > 2 * ns - 2) FatalError("ReadTreeB: number of branches out of range");
  tree.nbranch = nbranch;
  for (int i = 0; i < nbranch; i++) {
    for (int j = 0; j < 2; j++) {
      int k;
      if (!ReadBranchNumber(ftree, k)) return -1;
      if (k < 1 || k > 2 * ns - 1) FatalError("ReadTreeB: node numbers out of range");
      tree.branches[i][j] = k - 1;
    }
    Log(LogLevel::QUIET, "\nBranch #%3d: %3d -> %3d", i + 1, tree.branches[i][0] + 1,
        tree.branches[i][1] + 1);
  }
  if (popline) DropLine(ftree);

  std::vector<char> isson(2 * ns - 1, 0);
  for (int i = 0; i < nbranch; i++) isson[tree.branches[i][1]] = 1;
  int root = -1;
  for (int i = 0; i < nbranch; i++)
    if (!isson[tree.branches[i][0]]) root = tree.branches[i][0];
  if (root == -1) FatalError("root err");
  tree.root = root;

  std::vector<int> mark(ns, 0);
  for (int i = 0; i < nbranch; i++)
    for (int j = 0; j < 2; j++)
      if (tree.branches[i][j] < ns) mark[tree.branches[i][j]] = 1;
  for (int j = 0; j < ns; j++)
    if (!mark[j]) {
      MatPrintInt(LogStream(), mark.data(), 1, ns);
      FatalError("branch specification of tree");
    }

  bool ancestors = false;
  for (int i = 0; i < nbranch; i++) ancestors |= tree.branches[i][0] < ns;
  if (ancestors) {
    Log(LogLevel::QUIET, "\nAncestors in the data?  Take care.");
    if (!com.cleandata) {
      Log(LogLevel::QUIET, "This kind of tree does not work with unclean data.");
      WaitForKey();
    }
  }
  CheckBranchList(root);
  BranchesToNodes();
  return 0;
}

int CountTreeTips(FILE* ftree) {
  int c;
  size_t skipped = 0;
  while ((c = fgetc(ftree)) != EOF && c != '(') {
    SkipGuard(ftree, skipped, "tree");
    if (c == '[')
      while ((c = fgetc(ftree)) != EOF && c != ']') SkipGuard(ftree, skipped, "end of a [comment]");
    if (c == EOF) return -1;
  }
  if (c == EOF) return -1;
  long start = ftell(ftree) - 1;
  int level = 1, commas = 0;
  while (level > 0 || c != ';') {
    if ((c = fgetc(ftree)) == EOF) return -1;
    SkipGuard(ftree, skipped, "end of the tree");
    if (c == '[' || c == '\'' || c == '"') {
      int close = c == '[' ? ']' : c, d;
      while ((d = fgetc(ftree)) != EOF && d != close) SkipGuard(ftree, skipped, "end of a quote");
      if (d == EOF) return -1;
    }
    level += c == '(' ? 1 : c == ')' ? -1 : 0;
    commas += c == ',' && level > 0;
  }
  if (start < 0 || fseek(ftree, start, SEEK_SET) != 0) return -1;
  return commas + 1;
}

void CopyTreeFromFile(FILE* fout, FILE* ftree, int itree) {
  rewind(ftree);
  int ntree, isnexus, haslength, haslabel;
  ReadTreeFileHeader(ftree, ntree, isnexus);
  for (int i = 0; ntree == -1 || i < ntree; i++) {
    if (ReadTreeP(ftree, haslength, haslabel, 0, 1)) {
      Log(LogLevel::QUIET, "\nend of tree file.");
      break;
    }
    if (i == itree) WriteTreeP(fout, 1, 0);
  }
}
