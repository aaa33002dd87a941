// Row-major indexing shared by the matrix units (not installed).
#pragma once

#include <cstddef>

namespace zub::matindex {

// Index of (i, j) in a row-major matrix with `cols` columns, in size_t so that large
// matrices never wrap the 32-bit dimensions.
inline size_t at(size_t i, size_t j, size_t cols) {
  return i * cols + j;
}

}  // namespace zub::matindex
