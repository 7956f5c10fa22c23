// The entry of the editor module (libglimmerdock-editor.so). The main
// program opens the module at run time, so that the player never loads Qt.
#pragma once

namespace gd {

inline constexpr const char* kEditorModuleFileName = "libglimmerdock-editor.so";
inline constexpr const char* kEditorRunSymbol = "GlimmerdockEditorRun";

// Runs the editor until its main window closes; returns the exit code.
using EditorRunFn = int (*)(int argc, char** argv);

}  // namespace gd

extern "C" int GlimmerdockEditorRun(int argc, char** argv);
