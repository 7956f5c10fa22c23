// The small windows: a one-line prompt, the About box and the report of
// remapped identifiers.
#pragma once

#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

namespace gd {

class TFormPrompt : public QDialog {
 public:
  explicit TFormPrompt(QWidget* parent = nullptr);
  QGroupBox* GroupBox1;  // its title carries the question
  QLineEdit* Edit1;
};

class TAboutBox : public QDialog {
 public:
  static constexpr const char* kLink = "https://glimmerdock.invalid/";
  explicit TAboutBox(QWidget* parent = nullptr);
  QLabel* Version;
  QLabel* LabelURL;
};

class TFormRemappedIDs : public QDialog {
 public:
  explicit TFormRemappedIDs(QWidget* parent = nullptr);
  QPlainTextEdit* MemoOutput;
};

}  // namespace gd
