// The inner loops of the pruning recursion, working on plain buffers and
// counts; nothing here knows about trees, settings or models.
//
// Memory layout of a conditional vector: npatt x 4 doubles, pattern-major,
// entry h*4 + j for pattern h and state j, states T C A G innermost. With
// several rate categories every category has a block of its own of the same
// layout (the block of category r starts r x (interior nodes) x npatt x 4
// doubles after category 0's). Buffers come from AlignedVector (64-byte
// aligned), so every pattern's 4 doubles share one cache line and the loops
// can use aligned vector loads. Scale factors are one double per pattern
// (natural logarithm of the factor taken out at that node).
//
// A transition matrix P is 16 doubles by rows, P[i*4 + j] for i -> j.
// Every loop runs over a half-open pattern range [n0, n1) and allocates
// nothing.
#pragma once
#include <cstddef>
#include <new>
#include <vector>

namespace kernel {

constexpr std::size_t ALIGNMENT = 64;

// Allocator handing out ALIGNMENT-aligned storage for the conditional stores.
template <class T>
struct AlignedAllocator {
  using value_type = T;
  AlignedAllocator() = default;
  template <class U>
  AlignedAllocator(const AlignedAllocator<U>&) {}
  T* allocate(std::size_t n) {
    return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(ALIGNMENT)));
  }
  void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t(ALIGNMENT)); }
  template <class U>
  bool operator==(const AlignedAllocator<U>&) const {
    return true;
  }
};
using AlignedVector = std::vector<double, AlignedAllocator<double>>;

// v[h][j] = 1 for every pattern and state.
void FillOnes(double* v, int n0, int n1);

// v[h][j] = 1 for j = state[h], 0 otherwise (state codes 0..3).
void SetTipStates(double* v, const unsigned char* state, int n0, int n1);

// parent[h][i] *= sum over j of P[i][j] * child[h][j].
void UpdateFromPartial(double* parent, const double* P, const double* child, int n0, int n1);

// parent[h][i] *= P[i][state[h]]  (a tip known by its state codes 0..3).
void UpdateFromStates(double* parent, const double* P, const unsigned char* state, int n0, int n1);

// Divides the 4 entries of each pattern by their largest f (from 0) and
// stores log(f) in lnscale[h]; a pattern with f < 1e-300 is set to ones
// with the factor -800.
void ScalePatterns(double* v, double* lnscale, int n0, int n1);

// fh[h] = sum over j of pi[j] * v[h][j].
void RootLikelihoods(const double* v, const double pi[4], double* fh, int n0, int n1);

// The sums of a branch likelihood in the branch's length, for the patterns
// [n0, n1): with w_i = pi[i] x root[h][i],
//   out[m][h - n0] = sum over i of w_i x (sum over j of M_m[i][j] x a[h][j])
// for the nmat matrices M_m (16 doubles each, by rows, one after the other:
// P and, for derivatives, dP and d2P), summed over i and j in order.
void BranchSums(const double* M, int nmat, const double pi[4], const double* root, const double* a,
                double* out, int n0, int n1);

}  // namespace kernel
