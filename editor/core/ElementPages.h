// Element-list helpers the main window's pages share: the list line of an
// element, the ID sort, and the ID boxes' checks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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

// The list position of an element other than the one at `self` that holds
// `id`, or -1. The FBO, SSBO and glTF scene ID boxes refuse such an ID:
// references by ID would no longer say which element they mean, and the two
// elements' side files would take one name.
template <typename Element>
int OtherElementWithID(const std::vector<Element>& elements, std::size_t self, std::uint16_t id) {
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i != self && elements[i].ID == id) return static_cast<int>(i);
  }
  return -1;
}

// What an ID box says when it keeps the old ID: kind "FBO" gives
// "FBO ID 3 is held by [3] Sky (entry 2 of the list); [5] Glow keeps ID 5."
template <typename Element>
std::string IDInUseMessage(const char* kind, const Element& holder, int holderIndex, const Element& self) {
  return std::string(kind) + " ID " + std::to_string(holder.ID) + " is held by " + ElementListLine(holder) +
         " (entry " + std::to_string(holderIndex + 1) + " of the list); " + ElementListLine(self) + " keeps ID " +
         std::to_string(self.ID) + ".";
}

// Gives an element a new ID from its page's ID box. A side file that was
// missing when the project was read stays the element's: its record follows
// the ID, so a save goes on naming the file and putting it back restores
// the payload. A record the element only copied (another element's, under
// that one's ID) stays behind, as the writer expects of a copy.
template <typename Element>
void RenumberElement(Element& element, std::uint16_t id) {
  if (element.MissingData.ID == element.ID) element.MissingData.ID = id;
  if constexpr (requires { element.MissingVideoData; }) {
    if (element.MissingVideoData.ID == element.ID) element.MissingVideoData.ID = id;
  }
  element.ID = id;
}

// An ID box's edit of elements[index]: renumbered (RenumberElement) and ""
// when no other element holds `id`; else the element keeps its ID and the
// message says who holds it (IDInUseMessage).
template <typename Element>
std::string RenumberFromIDBox(std::vector<Element>& elements, std::size_t index, std::uint16_t id, const char* kind) {
  if (const int holder = OtherElementWithID(elements, index, id); holder >= 0)
    return IDInUseMessage(kind, elements[std::size_t(holder)], holder, elements[index]);
  RenumberElement(elements[index], id);
  return {};
}

}  // namespace gd
