#pragma once
// Disjoint sets over 0..n-1 (path halving); a set's root is its smallest member, so groups come out
// in the order of their first members.
#include <algorithm>
#include <cstddef>
#include <numeric>
#include <vector>

namespace pdftools {

struct UnionFind {
  std::vector<size_t> parent;
  explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), 0); }
  size_t find(size_t x) {
    while (parent[x] != x) x = parent[x] = parent[parent[x]];
    return x;
  }
  void unite(size_t a, size_t b) {
    a = find(a);
    b = find(b);
    if (a != b) parent[std::max(a, b)] = std::min(a, b);
  }
};

}  // namespace pdftools
