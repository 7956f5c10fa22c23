// The modal dialogs of the element pages: questions, error messages and
// file dialogs. Each dialog is a real widget with the form's component name
// as its object name, so scripts and tests answer it through
// QApplication::activeModalWidget().
#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace gd::pagedialogs {

// Yes/no question with the application's title as caption; true for yes.
bool AskYesNo(QWidget* parent, const QString& text);
// An error message with the application's title as caption.
void ShowPageError(QWidget* parent, const QString& text);
// A warning after a command that did its work but passed something over.
void ShowPageWarning(QWidget* parent, const QString& text);

struct TFileDialogSpec {
  const char* objectName;
  QString title;
  QString filter;  // "Text (*.a *.b)" entries separated by ";;"
  QString defaultSuffix;
};
// Existing files (several when `multi`); empty on cancel.
QStringList AskOpenFiles(QWidget* parent, const TFileDialogSpec& spec, bool multi);
// A file to write, asking before an existing one is overwritten; empty on
// cancel.
QString AskSaveFile(QWidget* parent, const TFileDialogSpec& spec);

}  // namespace gd::pagedialogs
