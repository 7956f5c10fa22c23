// The main window's export commands and the windows they use.
#include <QAction>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QStatusBar>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <mutex>
#include <vector>

#include "editor/main/UnitFormCodec.h"
#include "editor/main/UnitFormMain.h"
#include "editor/main/UnitFormWait.h"
#include "editor/main/VideoExportPreview.h"
#include "export/CSourceExport.h"
#include "export/ExportChecks.h"
#include "export/VideoExport.h"
#include "platform/FileStream.h"
#include "platform/FilesRead.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "runtime/ShaderProgramBuild.h"
#include "runtime/UnitEXEExport.h"
#include "runtime/UnitGLCore.h"

namespace gd {

// Puts the video, executable and C source exports into the File menu and carries them out; the
// video export can also be run without dialogs through ExportVideoToFile. The menu commands share
// one path: forget the inputs read earlier, ask for a target, check it, produce the output, then
// report in message boxes. Video frames are produced through the one preview object returned here,
// which a host adapter joins to the progress window and the status bar. The other two exports read
// the project under ProjectLock and hold FileOperationBusy from before their first dialog until
// they return. CreateExportMenu has to run before them, since it creates the progress window and
// codec dialog that they use without a null test.
TVideoExportPreview& VideoExportPreview() {
  static TVideoExportPreview preview;
  return preview;
}

namespace {

// The video export's host in the editor: the preview renders and owns the
// context, the progress window carries progress and abort, the status bar
// shows the play time.
class TPreviewExportHost final : public IVideoExportHost {
 public:
  // Keeps references only, so the form and the preview must outlive the host. Both exports build
  // the host as a local and pass it the static preview object.
  TPreviewExportHost(TFormMain& form, const TVideoExportPreview& preview) : form_(form), preview_(preview) {}
  std::int32_t ChooseCodec() override { return ChooseVideoCodec(*FormCodec); }
  void StopPlayback() override {
    // This hook may be missing, in which case stopping does nothing; SetTimelinePosition treats
    // its hook the same way.
    if (preview_.StopPlayback) preview_.StopPlayback();
  }
  // Called without a test, as are MakeCurrent and RestoreContext: both export commands return
  // before building a host unless the preview is Ready().
  void Render(double ticks) override { preview_.RenderFrame(ticks); }
  void ClearFrameTimeKnown() override {
    if (GLCore) GLCore->HasLastTime = false;
  }
  TVideoOutputRect OutputRect() override {
    // Before GLCore exists there is no output area to report, so the caller gets a default
    // rectangle instead of a null dereference.
    if (!GLCore) return {};
    return {GLCore->OutputX, GLCore->OutputY, GLCore->OutputWidth, GLCore->OutputHeight};
  }
  bool MakeCurrent() override { return preview_.MakeCurrent(); }
  void RestoreContext() override { preview_.RestoreContext(); }
  void SetTimelinePosition(double rows) override {
    if (preview_.SetTimelinePosition) preview_.SetTimelinePosition(rows);
  }
  // Without a timeout the message stays in the status bar until another one replaces it or it is
  // cleared.
  void ShowPlayTime(const std::string& text) override { form_.statusBar()->showMessage(QString::fromStdString(text)); }
  // The 100 is only the starting scale, since SetProgress passes its own maximum with each
  // position.
  void BeginProgress() override { FormWait->Begin(100); }
  void SetProgress(std::int32_t position, std::int32_t maximum) override { FormWait->SetProgress(position, maximum); }
  // Hidden rather than deleted, because the same window serves the next export.
  void EndProgress() override { FormWait->hide(); }
  bool AbortRequested() override { return FormWait->Aborted(); }
  bool Terminating() override { return QCoreApplication::closingDown(); }

 private:
  TFormMain& form_;
  const TVideoExportPreview& preview_;
};

// The missing-song warning of a video export, "" when the project has one.
std::string VideoMusicWarning(const std::string& projectFile) {
  // The lock covers just this check and is released on return, so a caller showing the warning in
  // a message box does not hold it meanwhile.
  std::lock_guard lock(ProjectLock);
  const std::string missing = MissingMusicMessage(projectFile);
  // An empty message stays empty, which callers take as "no warning"; otherwise a message "M"
  // becomes "M; the video is silent".
  return missing.empty() ? missing : missing + "; the video is silent";
}

}  // namespace

void TFormMain::CreateExportMenu(QMenu* file) {
  // The progress window and the codec dialog live as long as the editor.
  if (FormWait == nullptr) FormWait = new TFormWait(this);
  // The null test keeps an existing dialog if there is one. As a child of the window, a new one is
  // deleted together with it.
  if (FormCodec == nullptr) FormCodec = new TFormCodec(this);
  QAction* video = file->addAction(QStringLiteral("Export as AVI &video"));
  video->setObjectName(QStringLiteral("ExportAsAVIVideo1"));
  // The video export renders through the preview window; until one has
  // registered, the entry is disabled (the command line's
  // `glimmerdock-tool export-video` needs no preview).
  video->setEnabled(VideoExportPreview().Ready());
  video->setStatusTip(QStringLiteral("Renders the production through the preview window"));
  // Readiness is asked again each time the menu opens, so a preview that registers after start-up
  // enables the entry. With the action as context object, the connection ends when the action is
  // deleted.
  connect(file, &QMenu::aboutToShow, video, [video] { video->setEnabled(VideoExportPreview().Ready()); });
  // EndingEdit stores a value still being typed in a box before the command runs, so the export
  // reads what the boxes show. Calling the click method directly skips that step.
  connect(video, &QAction::triggered, this, EndingEdit([this] { ExportAsAVIVideo1Click(); }));
  QAction* exe = file->addAction(QStringLiteral("Export as &EXE"));
  exe->setObjectName(QStringLiteral("ExportEXE1"));
  connect(exe, &QAction::triggered, this, EndingEdit([this] { ExportEXE1Click(); }));
  QAction* csource = file->addAction(QStringLiteral("&Export as C code"));
  csource->setObjectName(QStringLiteral("Export1"));
  connect(csource, &QAction::triggered, this, EndingEdit([this] { Export1Click(); }));
}

void TFormMain::ExportAsAVIVideo1Click() {
  const TVideoExportPreview& preview = VideoExportPreview();
  // Another file operation is running: return at once, before any dialog
  // (the export itself checks the flag again and holds it while it runs).
  if (!preview.Ready() || FileOperationBusy) return;
  // A command of its own: what earlier ones read is no input of it.
  platform::ForgetInputsRead();
  // The suffix is given without its dot: typing "demo" yields "demo.avi", and the question about
  // replacing a file is then asked for that full name.
  const QString target = QString::fromStdString(AskSaveFileName(QStringLiteral("Export as AVI video"),
                                                                 QStringLiteral("AVI video files (*.avi);;All files (*)"),
                                                                 QStringLiteral("avi"), ExportStartFolder()));
  if (target.isEmpty()) return;
  try {
    // Runs before the temporary file is created, so a refused target, reported as an exception,
    // ends in the message box below with nothing written.
    CheckExportTarget(target.toStdString(), projectFileName_);
    // Written beside the target and renamed when complete (also when
    // aborted: a complete, shorter file); a failure leaves no file.
    auto file = platform::FileStream::CreateTemporaryFor(target.toStdString());
    TPreviewExportHost host(*this, preview);
    const TVideoExportResult result = ExportVideoAVI(host, file, -1);
    // Only a complete file takes the target's name. Without Commit the target is not replaced.
    if (result.FileComplete()) file.Commit();
    if (const std::string missing = VideoMusicWarning(projectFileName_); !missing.empty())
      QMessageBox::warning(this, QStringLiteral("Export as AVI video"), QString::fromStdString(missing));
    // A full AVI file is not an exception: the export returns normally and reports how many frames
    // and audio slices it had to leave out.
    if (result.Outcome == TVideoExportResult::eoFileFull) {
      QMessageBox::warning(this, QStringLiteral("Export as AVI video"),
                           QStringLiteral("The AVI file is full: %1 frames and %2 audio slices were left out.")
                               .arg(result.RefusedVideoFrames)
                               .arg(result.RefusedAudioSlices));
    }
  } catch (const std::exception& e) {
    QMessageBox::critical(this, QStringLiteral("Export as AVI video"), QString::fromUtf8(e.what()));
  }
}

// Reports to stderr instead of message boxes and uses the caller's codec. It returns true only
// after Commit, so success means the file is in place under its target name.
bool TFormMain::ExportVideoToFile(const std::string& target, std::int32_t codec) {
  const TVideoExportPreview& preview = VideoExportPreview();
  if (!preview.Ready()) {
    std::fprintf(stderr, "glimmerdock: video export not available\n");
    return false;
  }
  platform::ForgetInputsRead();
  try {
    CheckExportTarget(target, projectFileName_);
    // Printed before rendering starts; missing music is a warning here and does not stop the
    // export.
    if (const std::string missing = VideoMusicWarning(projectFileName_); !missing.empty())
      std::fprintf(stderr, "glimmerdock: warning: %s\n", missing.c_str());
    // Written beside the target and renamed when complete: a failed export
    // leaves no file and no truncated old one.
    auto file = platform::FileStream::CreateTemporaryFor(target);
    TPreviewExportHost host(*this, preview);
    const TVideoExportResult result = ExportVideoAVI(host, file, codec);
    // An export that ended without an exception can still be incomplete; it returns before Commit
    // and so counts as a failure.
    if (!result.FileComplete()) {
      std::fprintf(stderr, "glimmerdock: %s: the video export did not complete\n", target.c_str());
      return false;
    }
    file.Commit();
    return true;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "glimmerdock: %s: %s\n", target.c_str(), e.what());
    return false;
  }
}

QString TFormMain::ExportStartFolder() const {
  // A project not yet saved has no folder, so the dialog gets an empty one. Otherwise
  // "/work/demo/a.proj" gives "/work/demo".
  if (projectFileName_.empty()) return {};
  return QFileInfo(QString::fromStdString(projectFileName_)).absolutePath();
}

// The text is taken by value because the warnings are appended to it. With no warnings it is shown
// as plain information; otherwise each warning goes both to stderr and into a warning box.
void TFormMain::ShowExportOutcome(const QString& title, QString text, const std::vector<std::string>& warnings) {
  if (warnings.empty()) {
    QMessageBox::information(this, title, text);
    return;
  }
  text += QStringLiteral("\n\nWarnings (the export is written all the same):");
  for (const std::string& warning : warnings) {
    std::fprintf(stderr, "glimmerdock: warning: %s\n", warning.c_str());
    text += QStringLiteral("\n") + QString::fromStdString(warning);
  }
  QMessageBox::warning(this, title, text);
}

void TFormMain::ExportEXE1Click() {
  if (FileOperationBusy) return;
  FileOperationBusy = true;
  // Clears the flag on every way out, including a cancelled dialog and an exception. It is
  // declared after the busy test, so a call turned away there does not clear the flag of the
  // operation that is running.
  struct ClearBusy {
    ~ClearBusy() { FileOperationBusy = false; }
  } clearBusy;
  platform::ForgetInputsRead();
  // No extension on Linux: an executable is any file.
  const QString target = QString::fromStdString(
      AskSaveFileName(QStringLiteral("Export as EXE"), QStringLiteral("All files (*)"), QString(), ExportStartFolder()));
  if (target.isEmpty()) return;
  // Closing the box without an answer counts as No.
  CompressAssets = QMessageBox::question(this, QStringLiteral("Export as EXE"), QStringLiteral("Compress assets?"),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  // Begun only after both dialogs, so cancelling the first leaves no progress window open. The
  // success and failure paths each hide it before showing their message.
  FormWait->Begin(16777216);
  try {
    // The demo is a copy of this program: never written over it.
    CheckExportTarget(target.toStdString(), projectFileName_, {platform::ExecutablePath()});
    std::vector<std::uint8_t> zip;
    std::int32_t width = 0, height = 0;
    std::vector<TShaderStageTexts> shaders;
    {
      // The music check, archive, size and shader texts are all taken under one lock, so they
      // describe the same state of the project. The block ends before the slower writing and
      // checking, which use the local copies.
      std::lock_guard lock(ProjectLock);
      // Unlike the video export, which only warns, a missing song stops this one: the exception
      // leaves the block before anything is packed.
      RequireMusicForExecutable(projectFileName_);
      zip = PackProjectArchive(CompressAssets);
      width = Project.DefaultPresentWidth;
      height = Project.DefaultPresentHeight;
      shaders = PrepareProjectShaders();
    }
    ExportEXE(target.toStdString(), width, height, zip);
    // Runs after the executable is written, so shader problems are reported as warnings beside a
    // finished export.
    const std::vector<std::string> warnings = CheckShaderPrograms(shaders);
    FormWait->hide();
    ShowExportOutcome(QStringLiteral("Export as EXE"),
                      QStringLiteral("Exported the demo to %1 (%2 bytes).")
                          .arg(target)
                          .arg(static_cast<qint64>(QFileInfo(target).size())),
                      warnings);
  } catch (const std::exception& e) {
    FormWait->hide();
    QString text = QString::fromUtf8(e.what());
    // The pointer form of dynamic_cast gives null for other exception types, so the extra line is
    // added only when the exception carries a detail text.
    if (const auto* exe = dynamic_cast<const EExportEXE*>(&e)) text += QStringLiteral("\n") + QString::fromStdString(exe->Detail());
    // A project that cannot be packed says why (two elements sharing an ID).
    if (const auto* file = dynamic_cast<const EProjectFileError*>(&e))
      text += QStringLiteral("\n") + QString::fromStdString(file->Detail());
    QMessageBox::critical(this, QStringLiteral("Export as EXE"), text);
  }
}

void TFormMain::Export1Click() {
  if (FileOperationBusy) return;
  FileOperationBusy = true;
  struct ClearBusy {
    ~ClearBusy() { FileOperationBusy = false; }
  } clearBusy;
  platform::ForgetInputsRead();
  const QString target = QString::fromStdString(AskSaveFileName(QStringLiteral("Export as C source code"),
                                                                 QStringLiteral("C source code files (*.c)"),
                                                                 QStringLiteral("c"), ExportStartFolder()));
  if (target.isEmpty()) return;
  // Splits the target for the exporter: "/work/demo.c" becomes folder "/work" and file name
  // "demo.c".
  const QFileInfo info(target);
  FormWait->Begin(16777216);
  try {
    CheckExportTarget(info.absoluteFilePath().toStdString(), projectFileName_);
    std::vector<std::string> lines;
    TCSourceExportResult result;
    {
      // Held for the whole export, so the progress callback below also runs under the lock. It
      // ends before the warnings are gathered and the message box opens.
      std::lock_guard lock(ProjectLock);
      // The C file and its side files land together or not at all.
      result = ExportProjectAsCSource(info.absolutePath().toStdString(), info.fileName().toStdString(), lines,
                                      [](double done, double total) {
                                        const int maximum = FormWait->ProgressBar()->maximum();
                                        const double fraction =
                                            total > 0.0 ? std::clamp(done / total, 0.0, 1.0) : 0.0;
                                        // Scales the exporter's own units to the bar: with a
                                        // maximum of 1000, 1 done of 4 gives 0.25 and position
                                        // 250. A total of zero counts as no progress, and the
                                        // clamp keeps a done value above the total from passing
                                        // the end.
                                        FormWait->SetProgress(static_cast<int>(std::lround(maximum * fraction)),
                                                              maximum);
                                      },
                                      false, projectFileName_);
    }
    const std::vector<std::string> warnings = CSourceExportWarnings(result, projectFileName_);
    FormWait->hide();
    QStringList side;
    for (const std::string& name : result.SideFiles) side.append(QString::fromStdString(name));
    // Passing both texts to one arg call fills the two places in a single pass, so a "%2" inside
    // the path is not taken for a placeholder.
    ShowExportOutcome(QStringLiteral("Export as C source code"),
                      QStringLiteral("Exported %1 with %2 beside it.").arg(info.absoluteFilePath(), side.join(QStringLiteral(", "))),
                      warnings);
  } catch (const std::exception& e) {
    FormWait->hide();
    QMessageBox::critical(this, QStringLiteral("Export as C source code"), QString::fromUtf8(e.what()));
  }
}

}  // namespace gd
