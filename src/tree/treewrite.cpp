/*
 * Prints the current tree by one depth-first recursion over the global `nodes`, starting at
 * tree.root. The two tree writers only pack their options into a job that is handed unchanged to
 * every node. A node prints its sons first and then its own name, label, age, note and length, so
 * these follow the parenthesis that closes its subtree.
 */
#include "tree/treewrite.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/com.h"
#include "tree/tree.h"

namespace {

// A name that the tree readers would take apart (blanks, punctuation of the
// notation, quotes, comments) is written in quotes, a quote inside doubled:
// 'Homo sapiens', 'o''c'. "@" stays bare: it carries a tip's date.
bool NeedsQuotes(const std::string& name) {
  // Unsigned, so that bytes above 127 do not turn negative and pass for control characters.
  for (unsigned char c : name)
    if (c <= ' ' || c == 127 || strchr("(),:;'\"[]#$=<>", c)) return true;
  return false;
}

void WriteName(FILE* fout, const std::string& name) {
  if (!NeedsQuotes(name)) {
    fputs(name.c_str(), fout);
    return;
  }
  fputc('\'', fout);
  for (char c : name) {
    if (c == '\'') fputc('\'', fout);
    fputc(c, fout);
  }
  fputc('\'', fout);
}

struct WriteJob {
  FILE* fout;
  int spnames, printopt;
  const char* labelfmt;
  const std::vector<std::string>* notes = nullptr;  // per node, written after its name
};

void WriteNode(const WriteJob& w, int a) {
  const Node& nd = nodes[a];
  int f = nd.father;
  // A first son opens its father's parenthesis and the last son closes it: in ((1, 2), 3); the
  // inner node prints the outer "(" and tip 1 the inner one.
  if (a != tree.root && nodes[f].sons[0] == a) fputc('(', w.fout);
  for (int k = 0; k < nd.nson; k++) WriteNode(w, nd.sons[k]);
  if (a < com.ns) {
    if (w.spnames) {
      std::string name = com.seqname[a];
      // Joined before quoting, so the number falls inside the quotes: '3_Homo sapiens'.
      if (w.printopt & PrNodeNum) name = std::to_string(a + 1) + "_" + name;
      WriteName(w.fout, name);
    } else {
      fprintf(w.fout, "%d", a + 1);
    }
  }
  if ((w.printopt & PrNodeNum) && nd.nson > 0) fprintf(w.fout, " %d ", a + 1);
  if ((w.printopt & PrLabel) && nd.label > 0) fprintf(w.fout, w.labelfmt, nd.label);
  if ((w.printopt & PrAge) && nd.age != 0) fprintf(w.fout, " @%.3f", nd.age);
  if (w.notes && static_cast<size_t>(a) < w.notes->size())
    fputs((*w.notes)[static_cast<size_t>(a)].c_str(), w.fout);
  // A length of zero is still written, except at the root.
  if ((w.printopt & PrBranch) && (a != tree.root || nd.branch > 0))
    fprintf(w.fout, ": %.6f", nd.branch);
  if (a == tree.root)
    fputc(';', w.fout);
  else if (nodes[f].sons[nodes[f].nson - 1] == a)
    fputc(')', w.fout);
  else
    fputs(", ", w.fout);
}

}  // namespace

void WriteTreeP(FILE* fout, int spnames, int printopt) {
  const char* labelfmt = "'#%.0f'";
  if (printopt & PrLabel)
    for (int i = 0; i < tree.nnode; i++)
      if (nodes[i].label != std::floor(nodes[i].label)) {
        // One fractional label switches all of them: 1 and 0.5 give '#1.00000' and '#0.50000'.
        labelfmt = "'#%.5f'";
        break;
      }
  WriteNode(WriteJob{fout, spnames, printopt, labelfmt}, tree.root);
}

int WriteTreeNotes(FILE* fout, const std::vector<std::string>& notes) {
  WriteNode(WriteJob{fout, 1, PrBranch, "", &notes}, tree.root);
  return 0;
}

void PrintBranchList(FILE* fout) {
  for (int i = 0; i < tree.nbranch; i++)
    fprintf(fout, " %3d..%-3d", tree.branches[i][0] + 1, tree.branches[i][1] + 1);
}
