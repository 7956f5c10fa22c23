// Element-list helpers the main window's pages share: the list line of an
// element and the ID sort.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

namespace gd {

// "[" + ID + "] " + name.
template <typename Element>
std::string ElementListLine(const Element& e) {
  return "[" + std::to_string(e.ID) + "] " + e.Name;
}

// Ascending by ID; records with equal IDs keep their order (the order the
// pages' gnome sort gives, in O(n log n) moves instead of O(n^2) swaps).
template <typename Element>
void SortElementsByID(std::vector<Element>& elements) {
  std::stable_sort(elements.begin(), elements.end(),
                   [](const Element& a, const Element& b) { return a.ID < b.ID; });
}

}  // namespace gd
