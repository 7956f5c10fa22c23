// The project commands of the File menu: New, Open, Save, Save As, Open and
// combine, Open music track, the close query and the report of renumbered
// identifiers.
//
// Loading is all or nothing (the project reader checks everything before it
// replaces the open project) and saving replaces the file atomically, so a
// failed command leaves both the project and the file on disk as they were;
// the window keeps its file name then and shows the error.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "base/TarvoJSON.h"
#include "editor/controls/ControlTrackTimeLineView.h"
#include "editor/controls/UnitFormGL.h"
#include "editor/controls/dlgPrompt.h"
#include "editor/core/EditorGlobals.h"
#include "editor/core/MainWindowCore.h"
#include "editor/main/EditorScript.h"
#include "editor/main/UnitFormMain.h"
#include "editor/main/UnitFormMainTransport.h"
#include "editor/main/UnitFormWait.h"
#include "platform/FilesRead.h"
#include "project/Globals.h"
#include "project/Music.h"
#include "project/ProjectFile.h"
#include "project/ProjectHousekeeping.h"
#include "runtime/Audio.h"
#include "runtime/UnitGLCore.h"

namespace gd {

namespace {

const QString kProjectFilter =
    QStringLiteral("JSON .glimmerdock Project files (*.vlq);;.glimmerdock Project files (*.gdq)");

// FileOperationBusy for a guarded command's scope. A command begins here:
// the files earlier commands read are no inputs of it (the open project's
// files stay guarded as the project's; platform/FilesRead.h).
class BusyScope {
 public:
  BusyScope() : entered_(!FileOperationBusy) {
    if (!entered_) return;
    FileOperationBusy = true;
    platform::ForgetInputsRead();
  }
  ~BusyScope() {
    if (entered_) FileOperationBusy = false;
  }
  bool Entered() const { return entered_; }

 private:
  bool entered_;
};

// The progress window for a scope.
class WaitScope {
 public:
  WaitScope() {
    if (FormWait != nullptr) FormWait->Begin(16777216);
  }
  ~WaitScope() {
    if (FormWait != nullptr) FormWait->hide();
  }
};

// The failure's own text after the command's fixed message.
QString ErrorText(const char* fixed, const std::exception& e) {
  QString text = QString::fromUtf8(e.what());
  if (text != QLatin1String(fixed)) text = QString::fromUtf8(fixed) + QStringLiteral(": ") + text;
  if (const auto* file = dynamic_cast<const EProjectFileError*>(&e); file != nullptr && !file->Detail().empty()) {
    text += QStringLiteral(": ") + QString::fromStdString(file->Detail());
  }
  return text;
}

// A failed load: the fixed message, the file, and what was wrong where.
QString LoadErrorText(const std::string& fileName, const std::exception& e) {
  QString text = QStringLiteral("%1: \"%2\": ").arg(QString::fromUtf8(kProjectLoadError), QString::fromStdString(fileName));
  // A JSON syntax error says what was wrong and where (line, column, byte).
  if (const auto* json = dynamic_cast<const ETarvoJSONSyntaxError*>(&e)) return text + QString::fromUtf8(json->what());
  QString what = QString::fromUtf8(e.what());
  if (what == QLatin1String(kProjectLoadError)) what.clear();
  if (const auto* file = dynamic_cast<const EProjectFileError*>(&e); file != nullptr && !file->Detail().empty()) {
    what += (what.isEmpty() ? QString() : QStringLiteral(": ")) + QString::fromStdString(file->Detail());
  }
  return text + (what.isEmpty() ? QStringLiteral("the file could not be read") : what);
}

std::string LowerExtension(const std::string& name) {
  std::string ext = std::filesystem::path(name).extension().string();
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext;
}

}  // namespace

// A scope with the preview's context current when the render engine has GPU
// objects to release or recreate; `ok` is false when it has and the context
// cannot be made current (then the project must not be replaced).
class PreviewContextScope {
 public:
  explicit PreviewContextScope(TFormMain& form) : form_(form) {
    const bool needed = FormGL != nullptr && FormGL->GLReady();
    current_ = needed && form_.MakePreviewContextCurrent();
    ok = !needed || current_;
  }
  ~PreviewContextScope() {
    if (current_) form_.RestorePreviousContext();
  }
  bool ok;

 private:
  TFormMain& form_;
  bool current_ = false;
};

namespace {

// ".vlq" without its dot, as the save dialog takes a default suffix.
QString ProjectFileSuffix() {
  const std::string_view suffix = kProjectFileExtension.substr(1);
  return QString::fromUtf8(suffix.data(), static_cast<qsizetype>(suffix.size()));
}

// Side files a project names and that were not there: those elements
// opened empty (a save as the same file keeps naming the files), or a save
// as another file could not name them and stored the elements empty.
void ShowSideFileWarnings(QWidget* parent, const QString& title, QString text, const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  for (const std::string& line : lines) {
    std::fprintf(stderr, "glimmerdock: warning: %s\n", line.c_str());
    text += QStringLiteral("\n") + QString::fromStdString(line);
  }
  if (TEditorScript* script = TEditorScript::Instance()) {
    script->RecordMessage(text);
    return;
  }
  QMessageBox::warning(parent, title, text);
}

}  // namespace

std::string TFormMain::AskOpenFileName(const QString& title, const QString& filter) {
  if (TEditorScript* script = TEditorScript::Instance()) return script->TakeFileAnswer(title);
  return QFileDialog::getOpenFileName(this, title, QString(), filter).toStdString();
}

std::string TFormMain::AskSaveFileName(const QString& title, const QString& filter, const QString& suffix,
                                       const QString& folder) {
  // The extension is added before the name is checked, and the question
  // about replacing a file is asked here for the name as it will be written:
  // "other" typed where other.vlq exists is asked about as "other.vlq" is.
  // The editor script answers this dialog as it answers every file dialog.
  QFileDialog dialog(this, title, folder, filter);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  dialog.setDefaultSuffix(suffix);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  QString name = dialog.selectedFiles().constFirst();
  // A platform's own dialog may leave the extension off.
  if (!suffix.isEmpty() && QFileInfo(name).suffix().isEmpty()) name += QStringLiteral(".") + suffix;
  if (QFileInfo::exists(name) &&
      !Confirm(QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(name).fileName())))
    return {};
  return name.toStdString();
}

void TFormMain::PageRefreshAfterLoad(bool combine) {
  SetEditedCameraPath(nullptr);
  if (TTrackTimeLine* t = Timeline()) t->ProjectCleared();
  if (combine) {
    RefreshSteps({TRefreshStep::MusicSettings, TRefreshStep::ProjectProperties, TRefreshStep::FBOList,
                  TRefreshStep::FBOSettings, TRefreshStep::SSBOList, TRefreshStep::GLTFSceneList,
                  TRefreshStep::ShaderList, TRefreshStep::SceneList, TRefreshStep::SceneSettings,
                  TRefreshStep::CameraPathSettings, TRefreshStep::NonReplaceList, TRefreshStep::CurveEditors,
                  TRefreshStep::MonoBitmap, TRefreshStep::Timeline});
  } else {
    RefreshSteps({TRefreshStep::MusicSettings, TRefreshStep::ProjectProperties, TRefreshStep::FBOList,
                  TRefreshStep::FBOSettings, TRefreshStep::SSBOList, TRefreshStep::GLTFSceneList,
                  TRefreshStep::ShaderList, TRefreshStep::SceneList, TRefreshStep::SceneSettings,
                  TRefreshStep::CameraPathSettings, TRefreshStep::MonoBitmap, TRefreshStep::CurveEditors,
                  TRefreshStep::NonReplaceList, TRefreshStep::Timeline});
  }
}

void TFormMain::RenderAfterLoad() {
  if (GLCore) GLCore->HasLastTime = false;
  if (preview_ != nullptr) {
    preview_->RenderFrame(-1.0, true);
    preview_->RenderFrame(0.0, true);
  }
  renderStateDirty_ = true;
  ResetRenderState(3);
}

void TFormMain::New1Click() {
  if (Project.Modified && !Confirm(QStringLiteral("Sure to drop all changes?"))) return;
  StorePlayingStopped();
  PreviewContextScope context(*this);
  if (!context.ok) {
    ShowError(QStringLiteral("New"), QStringLiteral("The preview's OpenGL context is not available; the project was not cleared."));
    return;
  }
  SetProjectFileName({});
  {
    std::lock_guard projectLock(ProjectLock);
    AudioScopeLock audioLock(audio_.get());
    ClearProject();
    RebuildIDMaps();
  }
  PageRefreshAfterLoad(false);
  renderStateDirty_ = true;
  ResetRenderState(3);
  if (preview_ != nullptr) preview_->RenderFrame(0.0, false);
}

void TFormMain::StorePlayingStopped() {
  __atomic_store_n(&Playing, 0, __ATOMIC_RELEASE);  // the ticking thread reads it
  if (audio_) audio_->Stop();
}

void TFormMain::Open1Click() {
  if (FileOperationBusy) return;
  if (Project.Modified && !Confirm(QStringLiteral("Sure to drop all changes?"))) return;
  const std::string name = AskOpenFileName(QStringLiteral("Open project"), kProjectFilter);
  if (name.empty()) return;
  OpenProject(name);
}

bool TFormMain::OpenProject(const std::string& fileName) {
  BusyScope busy;
  if (!busy.Entered()) return false;
  std::vector<std::string> missing;
  std::string songWarning;
  {
    std::ifstream probe(fileName, std::ios::binary);
    if (!probe) {
      ShowError(QStringLiteral("Open project"), QStringLiteral("Cannot open file \"%1\"").arg(QString::fromStdString(fileName)));
      return false;
    }
  }
  {
    WaitScope wait;
    PreviewContextScope context(*this);
    if (!context.ok) {
      ShowError(QStringLiteral("Open project"),
                QStringLiteral("The preview's OpenGL context is not available; \"%1\" was not opened.")
                    .arg(QString::fromStdString(fileName)));
      return false;
    }
    try {
      std::lock_guard projectLock(ProjectLock);
      AudioScopeLock audioLock(audio_.get());
      const TProjectLoadResult result = LoadProjectFromFile(fileName, false);
      missing = result.MissingSideFiles;
      songWarning = MusicLoadWarning(result);
      RebuildIDMaps();
    } catch (const std::exception& e) {
      ShowError(QStringLiteral("Open project"), LoadErrorText(fileName, e));
      return false;
    }
  }
  SetProjectFileName(fileName);
  PageRefreshAfterLoad(false);
  RenderAfterLoad();
  ShowSideFileWarnings(this, QStringLiteral("Open project"),
                       QStringLiteral("The project opened with empty elements where these files are missing; saving "
                                      "the project keeps naming them, so putting a file back restores its element:"),
                       missing);
  if (!songWarning.empty())
    ShowSideFileWarnings(this, QStringLiteral("Open project"), QStringLiteral("The project opened without music:"),
                         {songWarning});
  return true;
}

bool TFormMain::WriteProject(const std::string& fileName) {
  if (LowerExtension(fileName) != kProjectFileExtension) {
    ShowError(QStringLiteral("Save project"),
              QStringLiteral("Projects are saved as .vlq files; \"%1\" was not written.").arg(QString::fromStdString(fileName)));
    return false;
  }
  std::vector<std::string> dropped;
  {
    WaitScope wait;
    try {
      std::lock_guard projectLock(ProjectLock);
      dropped = SaveProjectToFile(fileName).DroppedSideFiles;
      Project.Modified = false;
    } catch (const std::exception& e) {
      ShowError(QStringLiteral("Save project"), ErrorText(kProjectSaveError, e));
      return false;
    }
  }
  ShowSideFileWarnings(this, QStringLiteral("Save project"),
                       QStringLiteral("The project was saved with empty elements where these files were missing:"),
                       dropped);
  return true;
}

void TFormMain::SaveAs1Click() {
  BusyScope busy;
  if (!busy.Entered()) return;
  const std::string name = AskSaveFileName(QStringLiteral("Save project"), kProjectFilter, ProjectFileSuffix());
  if (name.empty()) return;
  if (WriteProject(name)) SetProjectFileName(name);
}

void TFormMain::Save1Click() {
  BusyScope busy;
  if (!busy.Entered()) return;
  if (!projectFileName_.empty()) {
    WriteProject(projectFileName_);
    return;
  }
  const std::string name = AskSaveFileName(QStringLiteral("Save project"), kProjectFilter, ProjectFileSuffix());
  if (name.empty()) return;
  if (WriteProject(name)) SetProjectFileName(name);
}

void TFormMain::Openandcombine1Click() {
  BusyScope busy;
  if (!busy.Entered()) return;
  if (Project.Modified && !Confirm(QStringLiteral("Sure to combine?"))) return;
  const std::string name = AskOpenFileName(QStringLiteral("Open project"), kProjectFilter);
  if (name.empty()) return;
  {
    WaitScope wait;
    PreviewContextScope context(*this);
    if (!context.ok) {
      ShowError(QStringLiteral("Open and combine"),
                QStringLiteral("The preview's OpenGL context is not available; nothing was combined."));
      return;
    }
    try {
      std::lock_guard projectLock(ProjectLock);
      LoadProjectFromFile(name, true);
      RebuildIDMaps();
    } catch (const std::exception& e) {
      ShowError(QStringLiteral("Open and combine"), LoadErrorText(name, e));
      return;
    }
  }
  SetProjectFileName({}, false);
  SetStatus(1, QStringLiteral("CombinedProject"));
  PageRefreshAfterLoad(true);
  RenderAfterLoad();
  ShowRemappedIDs();
}

void TFormMain::ShowRemappedIDs() {
  std::vector<std::string> lines;
  {
    std::lock_guard projectLock(ProjectLock);
    lines = RemappedIDsReport(SceneIDRemap, ShaderIDRemap);
  }
  if (lines.empty()) return;
  if (remappedIDs_ == nullptr) {
    remappedIDs_ = new TFormRemappedIDs(this);
    remappedIDs_->setObjectName(QStringLiteral("FormRemappedIDs"));
    remappedIDs_->MemoOutput->setObjectName(QStringLiteral("MemoOutput"));
    remappedIDs_->setWindowFlag(Qt::WindowStaysOnTopHint);
  }
  QString text;
  for (const std::string& line : lines) text += QString::fromStdString(line) + QLatin1Char('\n');
  remappedIDs_->MemoOutput->setPlainText(text);
  remappedIDs_->show();
  if (TEditorScript* script = TEditorScript::Instance()) script->RecordMessage(text);
}

void TFormMain::Openmusictrack1Click() {
  if (audio_) audio_->Stop();
  __atomic_store_n(&Playing, 0, __ATOMIC_RELEASE);  // the ticking thread reads it
  const std::string name = AskOpenFileName(
      QStringLiteral("Open music track"),
      QStringLiteral("WAVE audio files (*.wav);;OGG Vorbis audio files (*.ogg *.oga);;All supported audio files (*.wav *.ogg *.oga)"));
  if (!name.empty()) {
    std::vector<std::uint8_t> bytes;
    std::error_code sizeError;
    const auto size = std::filesystem::file_size(name, sizeError);
    // A song holds at most kMaxMusicFrames frames of 4 bytes; a file far
    // larger is refused before it is read.
    if (!sizeError && size <= static_cast<std::uintmax_t>(kMaxMusicFrames) * 4 + (std::uintmax_t{1} << 20)) {
      std::ifstream in(name, std::ios::binary);
      if (in) bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
      if (!in && !in.eof()) bytes.clear();
    }
    bool loaded = false;
    std::string failure = "the file is empty or cannot be read";
    if (!bytes.empty()) {
      WaitScope wait;
      AudioScopeLock audioLock(audio_.get());
      loaded = LoadMusicFromStream(bytes, Project.WaveSampleValues, Project.OggData, &failure);
      if (loaded) Project.SongFailure.clear();
    }
    // The new song is part of the project now: closing asks, and the next
    // save writes it beside the project file.
    if (loaded) Project.Modified = true;
    if (!loaded) {
      // A folder chosen by mistake is named as one, not as a song that
      // does not decode.
      std::error_code kindError;
      const bool folder = std::filesystem::is_directory(name, kindError);
      ShowError(QStringLiteral("Open music track"),
                QStringLiteral("\"%1\" %2.")
                    .arg(QString::fromStdString(name),
                         folder ? QStringLiteral("is a folder, not a music file")
                                : QStringLiteral("is not a music file that can be read: ") +
                                      QString::fromStdString(failure)));
    }
  }
  RefreshSteps({TRefreshStep::MusicSettings, TRefreshStep::ProjectProperties, TRefreshStep::CurveEditors,
                TRefreshStep::Timeline});
}

void TFormMain::About1Click() {
  TAboutBox box(this);
  if (TEditorScript::Instance() != nullptr) return;
  box.exec();
}

bool TFormMain::FormCloseQuery() {
  if (Playing != 0) {
    Stop1Click();
    QThread::msleep(50);
  }
  if (!Project.Modified) return true;
  return Confirm(QStringLiteral("Sure to drop all changes?"));
}

}  // namespace gd
