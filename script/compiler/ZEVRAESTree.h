// The syntax tree as ESTree JSON (the community's common tree format), for
// comparing the parser with other ECMAScript 5 parsers. Positions, raw texts
// and directives are not written; a comma chain becomes one sequence.
#pragma once

#include <string>

namespace gd::script {

class TZEVRAASTNode;

std::string TreeToESTree(TZEVRAASTNode* node);

}  // namespace gd::script
