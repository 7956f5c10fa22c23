/*
 * Kept out of line so that the list templates share one raise.
 */
#include "script/support/ZEVRALists.h"

#include "script/support/ZEVRAErrors.h"

namespace gd::script::zevra_detail {

void RaiseListFull() { RaiseError(u"List capacity exceeded"); }

}  // namespace gd::script::zevra_detail
