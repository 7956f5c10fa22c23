// The main window's export commands and the windows they use.
#include <QAction>
#include <QFileDialog>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <exception>
#include <mutex>
#include <vector>

#include "editor/main/UnitFormCodec.h"
#include "editor/main/UnitFormMain.h"
#include "editor/main/UnitFormWait.h"
#include "project/Globals.h"
#include "project/ProjectFile.h"
#include "runtime/UnitEXEExport.h"

namespace gd {

void TFormMain::CreateExportMenu() {
  // The progress window and the codec dialog live as long as the editor.
  if (FormWait == nullptr) FormWait = new TFormWait(this);
  if (FormCodec == nullptr) FormCodec = new TFormCodec(this);
  QMenu* file = menuBar()->addMenu(QStringLiteral("&File"));
  QAction* video = file->addAction(QStringLiteral("Export as AVI &video"));
  video->setObjectName(QStringLiteral("ExportAsAVIVideo1"));
  // The video export renders through the preview window; until the editor
  // has one, the command line's `glimmerdock-tool export-video` does it.
  video->setEnabled(false);
  video->setStatusTip(QStringLiteral("Needs the preview window"));
  QAction* exe = file->addAction(QStringLiteral("Export as &EXE"));
  exe->setObjectName(QStringLiteral("ExportEXE1"));
  connect(exe, &QAction::triggered, this, [this] { ExportEXE1Click(); });
}

void TFormMain::ExportEXE1Click() {
  if (FileOperationBusy) return;
  FileOperationBusy = true;
  struct ClearBusy {
    ~ClearBusy() { FileOperationBusy = false; }
  } clearBusy;
  // No extension on Linux: an executable is any file.
  const QString target =
      QFileDialog::getSaveFileName(this, QStringLiteral("Export as EXE"), QString(), QStringLiteral("All files (*)"));
  if (target.isEmpty()) return;
  // Closing the box without an answer counts as No.
  CompressAssets = QMessageBox::question(this, QStringLiteral("Export as EXE"), QStringLiteral("Compress assets?"),
                                         QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
  FormWait->Begin(16777216);
  try {
    std::vector<std::uint8_t> zip;
    std::int32_t width = 0, height = 0;
    {
      std::lock_guard lock(ProjectLock);
      zip = PackProjectArchive(CompressAssets);
      width = Project.DefaultPresentWidth;
      height = Project.DefaultPresentHeight;
    }
    ExportEXE(target.toStdString(), width, height, zip);
    FormWait->hide();
  } catch (const std::exception& e) {
    FormWait->hide();
    QString text = QString::fromUtf8(e.what());
    if (const auto* exe = dynamic_cast<const EExportEXE*>(&e)) text += QStringLiteral("\n") + QString::fromStdString(exe->Detail());
    QMessageBox::critical(this, QStringLiteral("Export as EXE"), text);
  }
}

}  // namespace gd
