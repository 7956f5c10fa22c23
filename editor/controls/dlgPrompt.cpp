// See dlgPrompt.h.
#include "editor/controls/dlgPrompt.h"

#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace gd {

// The caller sets the group title, runs the dialog and reads Edit1. There is no Cancel button:
// Escape or closing the window rejects, so only the dialog's result tells an entered text from an
// abandoned one.
TFormPrompt::TFormPrompt(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Prompt"));
  auto* layout = new QVBoxLayout(this);
  GroupBox1 = new QGroupBox(this);
  auto* inner = new QVBoxLayout(GroupBox1);
  Edit1 = new QLineEdit(GroupBox1);
  inner->addWidget(Edit1);
  auto* ok = new QPushButton(QStringLiteral("OK"), GroupBox1);
  inner->addWidget(ok, 0, Qt::AlignHCenter);
  layout->addWidget(GroupBox1);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  // Enter in the edit closes the prompt.
  connect(Edit1, &QLineEdit::returnPressed, this, &QDialog::accept);
}

TAboutBox::TAboutBox(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("About"));
  // setWindowFlag adds this one flag and keeps the dialog's others, unlike setWindowFlags.
  setWindowFlag(Qt::WindowStaysOnTopHint);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral(".glimmerdock"), this));
  Version = new QLabel(QStringLiteral("Version 1.00"), this);
  layout->addWidget(Version);
  layout->addWidget(new QLabel(QStringLiteral("Copyright the glimmerdock authors"), this));
  // arg() replaces both %1 marks, so the address serves as link target and as visible text.
  LabelURL = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:navy\">%1</a>").arg(QString::fromLatin1(kLink)), this);
  LabelURL->setCursor(Qt::PointingHandCursor);
  LabelURL->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
  // QLabel does not open links by itself by default; it emits linkActivated, and the desktop's
  // handler for the address is started here.
  connect(LabelURL, &QLabel::linkActivated, this, [](const QString& url) { QDesktopServices::openUrl(QUrl(url)); });
  layout->addWidget(LabelURL);
  auto* memo = new QPlainTextEdit(this);
  memo->setReadOnly(true);
  memo->setFrameShape(QFrame::NoFrame);
  memo->setPlainText(QStringLiteral("Scripts run on the built-in script engine.\nIt needs no outside runtime.\n\n"
                                    "See the link above for news and help."));
  layout->addWidget(memo);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  layout->addWidget(ok);
  // Without this the read-only memo, which comes earlier in the tab order, could take the focus.
  ok->setFocus();
}

// Only displays: the caller fills MemoOutput, and the window is closed by Escape or its title bar.
TFormRemappedIDs::TFormRemappedIDs(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Remapped IDs"));
  setWindowFlag(Qt::WindowStaysOnTopHint);
  resize(400, 400);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  MemoOutput = new QPlainTextEdit(this);
  MemoOutput->setReadOnly(true);
  // Without wrapping, each line of the report stays on one row, and long ones are reached by
  // scrolling.
  MemoOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
  MemoOutput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  MemoOutput->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  layout->addWidget(MemoOutput);
}

}  // namespace gd
