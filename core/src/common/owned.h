#pragma once
// Ownership of C library objects (HarfBuzz, fontconfig) through std::unique_ptr with their own
// destroy function.
#include <memory>

namespace pdftools {

template <class T, void (*Drop)(T*)>
struct Dropper {
  void operator()(T* p) const {
    if (p) Drop(p);
  }
};

template <class T, void (*Drop)(T*)>
using Owned = std::unique_ptr<T, Dropper<T, Drop>>;

}  // namespace pdftools
