// Small widget builders the main window's element pages share.
#pragma once

#include <QBoxLayout>
#include <QDoubleSpinBox>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace gd::pagewidgets {

// Gives a widget its component name (the script face finds it by that name).
template <typename W>
W* Named(W* w, const char* name) {
  w->setObjectName(QString::fromLatin1(name));
  return w;
}

inline QSpinBox* Spin(const char* name, int lo, int hi, QWidget* parent) {
  auto* s = Named(new QSpinBox(parent), name);
  s->setRange(lo, hi);
  return s;
}

// Float edits: 7 decimals over -16777216..16777216 unless given.
inline QDoubleSpinBox* FloatSpin(const char* name, QWidget* parent, double lo = -16777216.0,
                                 double hi = 16777216.0, int decimals = 7) {
  auto* s = Named(new QDoubleSpinBox(parent), name);
  s->setDecimals(decimals);
  s->setRange(lo, hi);
  return s;
}

// Two doubles compare equal within max(min(|a|, |b|) x 1e-12, 1e-12).
inline bool SameValue(double a, double b) {
  const double eps = std::max(std::min(std::fabs(a), std::fabs(b)) * 1e-12, 1e-12);
  return std::fabs(a - b) <= eps;
}

// The left column of an element page: New, Delete and Copy above the list,
// and the list's pop-up menu with its "&Sort" item.
struct TElementListColumn {
  QPushButton* New = nullptr;
  QPushButton* Delete = nullptr;
  QPushButton* Copy = nullptr;
  QListWidget* List = nullptr;
  QMenu* Popup = nullptr;
  QAction* Sort = nullptr;
};

struct TElementListNames {
  const char* New;
  const char* Delete;
  const char* Copy;
  const char* List;
  const char* Popup;
  const char* Sort;
};

inline TElementListColumn AddElementListColumn(QWidget* page, QBoxLayout* top, const TElementListNames& names) {
  TElementListColumn c;
  auto* left = new QWidget(page);
  left->setFixedWidth(165);
  auto* ll = new QVBoxLayout(left);
  ll->setContentsMargins(0, 0, 0, 0);
  auto* buttons = new QHBoxLayout();
  c.New = Named(new QPushButton(QStringLiteral("New"), left), names.New);
  c.Delete = Named(new QPushButton(QStringLiteral("Delete"), left), names.Delete);
  c.Copy = Named(new QPushButton(QStringLiteral("Copy"), left), names.Copy);
  buttons->addWidget(c.New);
  buttons->addWidget(c.Delete, 1);
  buttons->addWidget(c.Copy);
  ll->addLayout(buttons);
  c.List = Named(new QListWidget(left), names.List);
  c.List->setContextMenuPolicy(Qt::CustomContextMenu);
  ll->addWidget(c.List);
  c.Popup = Named(new QMenu(page), names.Popup);
  c.Sort = Named(c.Popup->addAction(QStringLiteral("&Sort")), names.Sort);
  top->addWidget(left);
  return c;
}

}  // namespace gd::pagewidgets
