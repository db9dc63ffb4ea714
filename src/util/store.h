// Sizing the program's stores: running out of memory ends the run with a
// message naming the store ("oom conP", ...), never with a crash.
#pragma once
#include <cstddef>
#include <new>
#include <stdexcept>

#include "util/error.h"

// v becomes n value-initialised entries.
template <class V>
void AssignOrFail(V& v, size_t n, const char* oom) {
  try {
    v.assign(n, typename V::value_type());
  } catch (const std::bad_alloc&) {
    FatalError(oom);
  } catch (const std::length_error&) {
    FatalError(oom);
  }
}

// v grows to at least n entries, keeping what it holds.
template <class V>
void GrowOrFail(V& v, size_t n, const char* oom) {
  if (v.size() >= n) return;
  try {
    v.resize(n);
  } catch (const std::bad_alloc&) {
    FatalError(oom);
  } catch (const std::length_error&) {
    FatalError(oom);
  }
}
