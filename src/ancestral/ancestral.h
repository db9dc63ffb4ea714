// Ancestral reconstruction (marginal and joint), the listing of extant and
// reconstructed sequences with the changes along branches, and the rates for
// sites. Called after each fitted tree when RateAncestor is set.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

// The per-call arrays of the reconstruction, owned here for one call of
// AncestralSeqs. Rows are interior nodes (row v - ns for node v), each row
// npatt entries in pattern order.
struct AncestralRecord {
  std::vector<double> fhsiteAnc;        // site likelihood of each pattern at the root of entry
  std::vector<double> ScaleC;           // max(ncatG, npatt): scale sums (ncatG >= 2 with scaling)
  std::vector<double> pnode;            // probability of the best state
  std::vector<unsigned char> charNode;  // best state, 0..3 for T C A G
  std::vector<double> post;             // npatt x 4: distribution at the current node
  std::vector<double> pbestAA;          // coding data: probability of the best amino acid
  std::vector<unsigned char> bestAA;    // its index into AminoAcidAlphabet
};
extern AncestralRecord anc;

// The tables for other programs beside "rst" and "rates", one row a node and
// site or a site, tab-separated with a header row; null (the default, as in
// the tests of the parts): not written. Set by RateAncestorAnalyses, which
// opens them ("ancestral.tsv", "rates.tsv") at their first use in the run.
// dataset and tree (1-based) head every row.
struct AncestralTables {
  FILE* states = nullptr;  // dataset tree node branch site state p_T p_C p_A p_G
  FILE* rates = nullptr;   // dataset tree site pattern rate category
  int dataset = 1, tree = 1;
};
extern AncestralTables anctab;

// What the analyses of one fit found, kept for the report of the run (only
// while keep is set: the driver sets it when the run writes one). Sites are
// listing units: sites in order, or patterns for pattern input.
struct AncestralFit {
  int dataset = 1, tree = 1;  // 1-based, as in the tables
  std::vector<double> rate;   // posterior mean rate of every site (empty: no rate categories)
  std::vector<int> category;  // its most probable category, from 1
  // Every node of the tree (tips first, in the order of the data): its
  // father (-1 at the root), its name (the taxon; "" for an interior node)
  // and its letters at the sites: a tip's data, an interior node's best
  // state of the marginal reconstruction with its probability in p.
  std::vector<int> father;
  std::vector<std::string> name, letters;
  std::vector<std::vector<float>> p;  // interior nodes only: row v - ns
};
struct AncestralKept {
  bool keep = false;
  std::vector<AncestralFit> fits;
};
extern AncestralKept ancKept;

// Keeps the reconstruction charNode (with pnode, the probability of each
// best state) of the current tree into the last of ancKept.fits.
void KeepReconstruction(const unsigned char* charNode, const double* pnode);

// The analyses of RateAncestor after one fit: rates for sites into frate
// (when the fit had rate categories; frate may be null, then nothing is
// written) and the reconstruction into "rst" for the homogeneous models up
// to REV without correlated rates. Installed into the tree evaluation.
void RateAncestorAnalyses(FILE* frate, double* x, int np);

// Marginal then joint reconstruction into rst.
void AncestralSeqs(FILE* rst, double* x);
// Whether the marginal reconstruction under rate categories takes every
// category's vectors at once (method 1, vectors kept per category) rather
// than one category after another; the posteriors are the same.
bool MarginalByCategoryBlocks();
// Sets the model from x and fills fh with the site likelihoods at the
// current root (scale factors in ScaleC with categories); *lnL gets -lnL.
void RootSiteLikelihoods(double* x, double* lnL, double* fh, double* ScaleC);
int AncestralMarginal(FILE* rst, double* x, double* fh, double* ScaleC);
// Posterior of the states at interior node inode; leaves the tree rooted
// there. charNode and prob are the full arrays (row inode - ns is written).
int PostProbNode(int inode, double* x, const double* fh, double* ScaleC, double* lnL, double* post,
                 unsigned char* charNode, double* prob);

// Joint reconstruction (no rate categories, at least two interior nodes);
// fhsiteAnc holds the log site likelihoods with their scale factors.
int JointReconstruction(FILE* rst, double* x);
// Orders n scores increasingly (decreasingly with descending set); equal
// scores keep index order.
void OrderScores(const double* scores, int n, int* order, int descending, char* taken);

// Listings from a reconstruction (charNode: (nnode - ns) rows of npatt).
void ListAncestralSequences(FILE* rst, const unsigned char* charNode);
void NodeCodon(char codon[4], const unsigned char* charNode, int node, int q);
void SiteChanges(FILE* rst, int coding, const unsigned char* charNode);
// Nei-Gojobori counts for two codons of letters (or indices when
// asindices is set): synonymous and nonsynonymous sites and differences.
// Returns the number of differing positions.
int difcodonNG(const char* codon1, const char* codon2, double* SynSite, double* AsynSite,
               double* SynDif, double* AsynDif, int asindices, int icode);

// Posterior mean rates and best categories for sites into frate.
void lfunRates(FILE* frate, double* x, int np);
