/*
 * Builds each dialog on the stack, names it and runs it with a blocking exec(), so callers have
 * their answer on return and no dialog outlives its call. The message boxes share one caption
 * helper, while the file dialogs take their title, filter and suffix from the caller's spec.
 */
#include "editor/main/ElementPageDialogs.h"

#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>

namespace gd::pagedialogs {

namespace {
QString Caption() {
  const QString title = QGuiApplication::applicationDisplayName();
  return title.isEmpty() ? QStringLiteral("glimmerdock") : title;
}
}  // namespace

bool AskYesNo(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Question, Caption(), text, QMessageBox::Yes | QMessageBox::No, parent);
  box.setObjectName(QStringLiteral("MessageBoxQuestion"));
  // Enter picks No unless the focus was moved, and Escape also comes back as No, so only a
  // deliberate Yes returns true.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

void ShowPageError(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Critical, Caption(), text, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("MessageBoxError"));
  box.exec();
}

void ShowPageWarning(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Warning, Caption(), text, QMessageBox::Ok, parent);
  box.setObjectName(QStringLiteral("MessageBoxWarning"));
  box.exec();
}

QStringList AskOpenFiles(QWidget* parent, const TFileDialogSpec& spec, bool multi) {
  QFileDialog dialog(parent, spec.title, QString(), spec.filter);
  dialog.setObjectName(QString::fromLatin1(spec.objectName));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(multi ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
  if (!spec.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(spec.defaultSuffix);
  if (dialog.exec() != QDialog::Accepted) return {};
  return dialog.selectedFiles();
}

QString AskSaveFile(QWidget* parent, const TFileDialogSpec& spec) {
  QFileDialog dialog(parent, spec.title, QString(), spec.filter);
  dialog.setObjectName(QString::fromLatin1(spec.objectName));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // AnyFile accepts a name that does not exist yet, which the existing-file modes would refuse.
  dialog.setFileMode(QFileDialog::AnyFile);
  // Completes only names typed without an extension: with "txt", "notes" becomes "notes.txt" but
  // "notes.md" stays.
  if (!spec.defaultSuffix.isEmpty()) dialog.setDefaultSuffix(spec.defaultSuffix);
  if (dialog.exec() != QDialog::Accepted) return {};
  const QStringList files = dialog.selectedFiles();
  return files.isEmpty() ? QString() : files.first();
}

}  // namespace gd::pagedialogs
