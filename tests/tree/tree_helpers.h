// Small helpers shared by the tree tests: sequences, trees from strings,
// trees written to strings, and a rooting-aware description of a tree.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "core/com.h"
#include "tree/tree.h"
#include "tree/treeread.h"
#include "tree/treewrite.h"
#include "util/error.h"

// Sets up ns sequences with the given names (tips) and an empty node array.
inline void SetSequences(const std::vector<std::string>& names) {
  ResetSettings();
  com.ns = static_cast<int>(names.size());
  com.seqname = names;
  AllocateNodes(std::max(1, 2 * com.ns - 1));
}

inline void SetSequences(int ns) {
  std::vector<std::string> names;
  for (int i = 0; i < ns; i++) names.push_back(std::string("s").append(std::to_string(i + 1)));
  SetSequences(names);
}

// A temporary file holding text, positioned at its start.
inline FILE* TextFile(const std::string& text) {
  FILE* f = tmpfile();
  fputs(text.c_str(), f);
  rewind(f);
  return f;
}

// Reads one tree (no file head) from text; returns ReadTreeP's result.
inline int ReadTreeText(const std::string& text, int* haslength = nullptr, int* haslabel = nullptr,
                        int copyname = 0) {
  FILE* f = TextFile(text);
  int hl = 0, hb = 0;
  int r = ReadTreeP(f, hl, hb, copyname, 1);
  fclose(f);
  if (haslength) *haslength = hl;
  if (haslabel) *haslabel = hb;
  return r;
}

// Whatever a function writes to a FILE*, as a string.
inline std::string Written(const std::function<void(FILE*)>& write) {
  FILE* f = tmpfile();
  write(f);
  rewind(f);
  std::string s;
  for (int c; (c = fgetc(f)) != EOF;) s.push_back(static_cast<char>(c));
  fclose(f);
  return s;
}

inline std::string TreeString(int spnames, int printopt) {
  return Written([&](FILE* f) { WriteTreeP(f, spnames, printopt); });
}

// One line per node but the root: the sorted names of the tips below it and
// the length of the branch above it; lines sorted. Two trees with the same
// rooting, topology and lengths give the same description.
inline std::vector<std::string> Clades(bool lengths = true) {
  std::vector<std::string> lines;
  for (int v = 0; v < tree.nnode; v++) {
    if (v == tree.root) continue;
    std::vector<std::string> names;
    std::vector<int> stack{v};
    while (!stack.empty()) {
      int u = stack.back();
      stack.pop_back();
      if (nodes[u].nson == 0) names.push_back(com.seqname[u]);
      for (int k = 0; k < nodes[u].nson; k++) stack.push_back(nodes[u].sons[k]);
    }
    std::sort(names.begin(), names.end());
    std::string line;
    for (auto& n : names) line += (line.empty() ? "" : ",") + n;
    char len[64];
    snprintf(len, sizeof len, " %.6f", nodes[v].branch);
    lines.push_back(lengths ? line + len : line);
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Runs fn, which must end the run, and returns what it printed.
inline std::string EndsRun(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  bool ended = false;
  try {
    fn();
  } catch (const RunEnd& e) {
    ended = e.status == FAIL_STATUS;
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(ended) << "the run should have ended; printed: " << out;
  return out;
}

inline std::string Quiet(const std::function<void()>& fn) {
  testing::internal::CaptureStdout();
  fn();
  return testing::internal::GetCapturedStdout();
}

// DendroPy (an independent Newick and NEXUS reader) in the system Python.
inline bool HaveDendroPy() {
  return system("/usr/bin/python3 -c 'import dendropy' >/dev/null 2>&1") == 0;
}

// The description of Clades(), computed by DendroPy from a tree file.
inline std::vector<std::string> DendroPyClades(const std::string& path, const char* schema) {
  std::string cmd = std::string(
                        "/usr/bin/python3 -c '\n"
                        "import sys, dendropy\n"
                        "t = dendropy.Tree.get(path=sys.argv[1], schema=sys.argv[2],"
                        " preserve_underscores=True)\n"
                        "for n in t.preorder_node_iter():\n"
                        "    if n is t.seed_node: continue\n"
                        "    names = sorted(l.taxon.label for l in n.leaf_iter())\n"
                        "    print(\",\".join(names), \"%.6f\" % n.edge.length)\n"
                        "' ") +
                    path + " " + schema;
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = fgetc(p)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  EXPECT_EQ(pclose(p), 0) << cmd;
  std::sort(lines.begin(), lines.end());
  return lines;
}
