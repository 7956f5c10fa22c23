// The one check every writer of a user's file runs before it writes: the
// output is never a file the command reads. The tool's commands, the exports
// and the editor's own "save to file" actions call it, so all of them refuse
// alike and name the file.
//
// Files are compared as files, not as names: two files that exist are the
// same when they have the same device and inode (another spelling, a hard
// link or a symbolic link to it is caught too); a file that does not exist
// yet is compared by where a write would put it (its links followed, its
// folder resolved). A project brings the files its reader looks for beside
// it, present or not, by the reader's own names: its song ("<stem>.wav",
// "<stem>.ogg"), its tracker module ("<stem>.kxm") and every "<stem>_*.bin"
// its writer would make, where <stem> is the name of the file the project
// text is in (a project opened through a link of another name is read
// under its target's name). A file written there under such a name would
// become part of the project the next time it is opened.
//
// This check runs before a command reads anything, so that nothing is
// spent on a refused output. What the command reads afterwards (the side
// files a document names, included sources, buffers, textures) is refused
// by the writers themselves when they write: platform/FilesRead.h keeps
// the record of every file the run has read, the running program included.
#pragma once

#include <filesystem>
#include <vector>

namespace gd {

// What a command reads.
struct TCommandInputs {
  // The project file it reads, or empty.
  std::filesystem::path Project{};
  // Every other file it reads (sources, pictures, fonts, operation lists).
  std::vector<std::filesystem::path> Files{};
  // The output is a project saved in place of Project (a resave, an edit
  // written back, the editor's Save): writing the project file itself is the
  // command's job there, so only that comparison is left out.
  bool RewritesProject = false;
};

// Throws platform::EOutputRefused, naming `output`, when it may not be
// written at all (platform::ResolveOutputFile: a device, a FIFO, a folder, a
// read-only file, a link planted in a shared folder), when it is the running
// program or a file read so far (platform::RefuseFileRead), one of the
// command's input files ("OUT is an input of this command"), the project
// file ("OUT is the project file P"), a file the project reads, or a file
// where its reader looks under a name it looks for. Nothing is written
// either way.
void CheckOutputFile(const std::filesystem::path& output, const TCommandInputs& inputs);

// For a command with several outputs, once it has read everything and
// before it writes the first: throws what the writer would throw for any of
// them (platform::ResolveOutputFile, platform::RefuseFileRead: a file read
// on the way, such as a material library named like the last output), so
// that none is written when one would be refused.
void CheckOutputsBeforeWriting(const std::vector<std::filesystem::path>& outputs);

}  // namespace gd
