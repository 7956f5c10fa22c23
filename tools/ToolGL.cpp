// gl-info: the headless GL context's renderer and version.
#include <epoxy/gl.h>

#include <cstdio>

#include "platform/HeadlessGL.h"
#include "tools/ToolRegistry.h"

namespace {
int GLInfo(const gd::tool::Arguments&) {
  gd::platform::HeadlessGLContext context;
  std::printf("renderer: %s\nversion: %s\n", context.Renderer().c_str(), context.Version().c_str());
  return 0;
}
}  // namespace

GD_TOOL_COMMAND("gl-info", "", GLInfo);
