/*
 * Collects page descriptions as they register and hands them out as a copy sorted by order.
 */
#include "editor/main/MainWindowPages.h"

#include <algorithm>

namespace gd {

namespace {
std::vector<TMainPageInfo>& Registry() {
  // Built on first use, so static initialisers in other files may register in any sequence.
  static std::vector<TMainPageInfo> pages;
  return pages;
}
}  // namespace

bool RegisterMainPage(const TMainPageInfo& page) {
  Registry().push_back(page);
  return true;
}

std::vector<TMainPageInfo> MainPages() {
  std::vector<TMainPageInfo> pages = Registry();
  std::stable_sort(pages.begin(), pages.end(),
                   [](const TMainPageInfo& a, const TMainPageInfo& b) { return a.order < b.order; });
  return pages;
}

}  // namespace gd
