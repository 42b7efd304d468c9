#pragma once

#include <cstddef>

namespace cvrisk {

// How many times the program has called operator new so far (any form: single, array,
// aligned, nothrow). Link counting_new.cc into a binary to count its allocations; it replaces
// the global operator new, so it belongs in a binary of its own.
std::size_t heap_allocations();

}  // namespace cvrisk
