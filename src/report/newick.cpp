/*
 * Reads one Newick text into a flat vector of nodes in a single pass from left to right.
 * ReadDrawTree acts on the next delimiter and leaves names, numbers and bracket comments to a
 * Reader, both moving the same position. The stack of open nodes gives each new node its father,
 * and the node last read or closed receives the length or comment that follows. Nodes refer to
 * each other by index, because the vector may move them as it grows.
 */
#include "report/newick.h"

#include <cstdlib>

namespace {

struct Reader {
  // Only a reference, so the text must outlive the Reader.
  const std::string& s;
  size_t i = 0;
  void Blanks() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n' || s[i] == '\t' || s[i] == '\r')) i++;
  }
  // A name or a number up to the next delimiter; a quoted name whole.
  std::string Word() {
    Blanks();
    std::string w;
    if (i < s.size() && s[i] == '\'') {
      for (i++; i < s.size(); i++) {
        // Two quotes in a row inside a quoted name stand for one: 'a''b' reads as a'b.
        if (s[i] == '\'' && i + 1 < s.size() && s[i + 1] == '\'') {
          w += '\'';
          i++;
        } else if (s[i] == '\'') {
          i++;
          break;
        } else {
          w += s[i];
        }
      }
      return w;
    }
    while (i < s.size() && std::string("(),:;[").find(s[i]) == std::string::npos) w += s[i++];
    while (!w.empty() && (w.back() == ' ' || w.back() == '\n' || w.back() == '\t')) w.pop_back();
    return w;
  }
  // A comment "[...]": the ages of a dated tree are read from it.
  void Comment(DrawNode& n) {
    Blanks();
    while (i < s.size() && s[i] == '[') {
      const size_t end = s.find(']', i);
      const std::string c =
          s.substr(i + 1, end == std::string::npos ? std::string::npos : end - i - 1);
      // A comment that is never closed takes the rest of the text.
      i = end == std::string::npos ? s.size() : end + 1;
      const size_t a = c.find("age=");
      if (a != std::string::npos) {
        n.hasAge = true;
        n.age = std::strtod(c.c_str() + a + 4, nullptr);
      }
      // "[&age=1.5,age_95%_CI={1.2,1.9}]" gives age 1.5, lo 1.2 and hi 1.9. Without a comma right
      // after the first number no interval is recorded.
      const size_t b = c.find("CI={");
      if (b != std::string::npos) {
        char* end2 = nullptr;
        n.lo = std::strtod(c.c_str() + b + 4, &end2);
        if (end2 && *end2 == ',') {
          n.hi = std::strtod(end2 + 1, nullptr);
          n.hasInterval = true;
        }
      }
      Blanks();
    }
  }
};

}  // namespace

std::vector<DrawNode> ReadDrawTree(const std::string& newick) {
  std::vector<DrawNode> t;
  Reader r{newick};
  std::vector<int> open;  // the interior nodes whose sons are being read
  r.Blanks();
  if (r.i >= newick.size() || newick[r.i] != '(') return {};
  int last = -1;  // the node just closed or read, for its label and length
  while (r.i < newick.size()) {
    r.Blanks();
    if (r.i >= newick.size()) break;
    const char c = newick[r.i];
    if (c == '(') {
      r.i++;
      DrawNode n;
      n.father = open.empty() ? -1 : open.back();
      t.push_back(n);
      const int v = static_cast<int>(t.size()) - 1;
      if (n.father >= 0) t[static_cast<size_t>(n.father)].sons.push_back(v);
      open.push_back(v);
      last = -1;
    } else if (c == ',') {
      r.i++;
      last = -1;
    } else if (c == ')') {
      r.i++;
      if (open.empty()) return {};
      last = open.back();
      open.pop_back();
      t[static_cast<size_t>(last)].name = r.Word();
      r.Comment(t[static_cast<size_t>(last)]);
    } else if (c == ':') {
      r.i++;
      // After "(" or "," there is no node yet that a length could belong to, so the text is
      // refused.
      if (last < 0) return {};
      DrawNode& n = t[static_cast<size_t>(last)];
      n.length = r.Word();
      n.len = std::strtod(n.length.c_str(), nullptr);
      r.Comment(n);
    } else if (c == ';') {
      break;
    } else if (c == '[') {
      if (last < 0) return {};
      r.Comment(t[static_cast<size_t>(last)]);
    } else {
      // A name outside all parentheses is refused, which also keeps open.back() from an empty
      // stack.
      if (open.empty()) return {};
      DrawNode n;
      n.father = open.back();
      n.name = r.Word();
      r.Comment(n);
      t.push_back(n);
      last = static_cast<int>(t.size()) - 1;
      t[static_cast<size_t>(n.father)].sons.push_back(last);
    }
  }
  // A parenthesis left open voids the whole reading; no partial tree is returned.
  if (!open.empty()) return {};
  return t;
}
