// The files this run has read, so that no write of it replaces one: a
// command's output is never one of its inputs, whichever of its parts read
// that input and however late (an included source, a glTF buffer, a
// material library, a picture slice, the running program itself).
//
// One record per process. The readers of platform/ fill it as they open a
// file for reading (ReadWholeFile, FileStream in read mode, the ELF section
// reader); the writers of platform/Files.h consult it at the moment they
// write (ReplaceFileAtomically, FileStream::CreateTemporaryFor and Commit,
// StagedFiles::Commit) and refuse a target that is a file read here with
// EOutputRefused ("refusing to write OUT: it is IN, a file this command has
// read"). Files are compared as the output check compares them: by device
// and inode, so another spelling, a hard link or a symbolic link of a read
// file is refused too. Only regular files are recorded. The running
// program is always in the record.
//
// A command therefore writes only after it has read what it needs; a write
// that comes first would meet the check before the input is known.
//
// Two kinds of entries stay apart:
// - inputs: what the command read. A long-lived process (the editor) runs
//   one command per user action and forgets the inputs of the last one when
//   the next begins (ForgetInputsRead): a file the user read an hour ago and
//   now saves over on purpose is no input of that save.
// - the open document's files: a project file read under DocumentRead with
//   the side files, song and module its reader took in. They stay until
//   another document is read; an output may not replace them either, but a
//   save of that document in place may (under DocumentSave): writing a
//   project back over itself is its save, not an output over an input.
// Besides files, the record keeps places a reader looked for a file and
// found none (NoteFileLookedFor): a new file there would be read the next
// time, as if it had been there, so it is refused like a file read.
//
// Every function is safe to call from any thread.
#pragma once

#include <filesystem>
#include <string>

namespace gd::platform {

// Notes the regular file open for reading as `fd` (opened under the name
// `path`) as read by this run. Inside a DocumentRead on this thread, it is
// the document's. Anything but a regular file is left out.
void NoteFileRead(int fd, const std::filesystem::path& path);

// Notes that a reader looked for `path` and did not find it; `reason` says
// what a file there would become, for the refusal ("the project P would
// read it as its own side file").
void NoteFileLookedFor(const std::filesystem::path& path, const std::string& reason);

// While one lives, what this thread reads (or looks for) is the document's.
// Keep() after the document was read whole: its files become the open
// document's in place of those of the document read before. Without Keep()
// (the read failed, the open document stays), they are plain inputs.
// role: what a refusal calls such a file ("a file the project reads").
class DocumentRead {
 public:
  explicit DocumentRead(std::string role);
  ~DocumentRead();
  DocumentRead(const DocumentRead&) = delete;
  DocumentRead& operator=(const DocumentRead&) = delete;
  void Keep();

 private:
  std::string role_;
  unsigned id_;
  unsigned outer_;
  bool kept_ = false;
};

// While one lives, the writes of this thread save the open document in
// place: they may replace the document's own files (and make files where
// its reader looked), never another file this run has read.
class DocumentSave {
 public:
  DocumentSave();
  ~DocumentSave();
  DocumentSave(const DocumentSave&) = delete;
  DocumentSave& operator=(const DocumentSave&) = delete;

 private:
  bool outer_;
};

// Forgets the inputs read so far; the open document's files and the running
// program stay.
void ForgetInputsRead();

// Throws EOutputRefused, naming `named`, when `target` (where a write of
// `named` lands, its links followed) is a file this run has read (the
// running program included) or a place a reader looked for a file.
void RefuseFileRead(const std::string& named, const std::filesystem::path& target);

// A writer renamed a new file over `target`, which was the file of that
// device and inode: a record entry of the old file now stands for the new
// one (a document saved in place stays the document; the old inode, free
// now, may come back as some other file).
void NoteFileReplaced(unsigned long long device, unsigned long long inode, const std::filesystem::path& target);

}  // namespace gd::platform
