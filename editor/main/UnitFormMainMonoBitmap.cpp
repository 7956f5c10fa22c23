/*
 * Shows the project's 1-bit bitmap as a black and white picture and carries out the commands that
 * load or clear it and load the 3D slices. The bits stay in Project. A load or clear of the bitmap
 * changes them there and then calls ShowMonoBitmap, which reads them back under ProjectLock and
 * rebuilds the picture. The same redraw runs on the page's refresh step, on show and on resize, so
 * no copy has to be kept in step.
 */
#include "editor/main/UnitFormMainMonoBitmap.h"

#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "editor/core/MonoBitmap.h"
#include "editor/main/ElementPageDialogs.h"
#include "editor/main/QtPictureReader.h"
#include "project/Globals.h"

namespace gd {

TFormMainMonoBitmap::TFormMainMonoBitmap(TMainWindowServices& window, QWidget* parent) : TMainPage(window, parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  sScrollBoxMonoBitmap_ = new QScrollArea(this);
  sScrollBoxMonoBitmap_->setObjectName(QStringLiteral("sScrollBoxMonoBitmap"));
  layout->addWidget(sScrollBoxMonoBitmap_);
  // content_ has no layout: ShowMonoBitmap moves its children and sizes it by hand, and the scroll
  // bars follow from that size.
  content_ = new QWidget;
  sScrollBoxMonoBitmap_->setWidget(content_);
  ButtonLoadMonoBitmap_ = new QPushButton(QStringLiteral("Load"), content_);
  ButtonLoadMonoBitmap_->setObjectName(QStringLiteral("ButtonLoadMonoBitmap"));
  ButtonLoadMono3DBitmap_ = new QPushButton(QStringLiteral("Load 3D"), content_);
  ButtonLoadMono3DBitmap_->setObjectName(QStringLiteral("ButtonLoadMono3DBitmap"));
  ButtonClearMonoBitmap_ = new QPushButton(QStringLiteral("Clear"), content_);
  ButtonClearMonoBitmap_->setObjectName(QStringLiteral("ButtonClearMonoBitmap"));
  ImageMonoBitmap_ = new QLabel(content_);
  ImageMonoBitmap_->setObjectName(QStringLiteral("ImageMonoBitmap"));
  // The label shrinks to 0 by 0 when there is no picture, so the viewport is watched as well and a
  // double-click on the empty area also reaches eventFilter.
  ImageMonoBitmap_->installEventFilter(this);
  sScrollBoxMonoBitmap_->viewport()->installEventFilter(this);
  // Nothing in the window shows this page's controls.
  sScrollBoxMonoBitmap_->setVisible(false);
  connect(ButtonLoadMonoBitmap_, &QPushButton::clicked, this, [this] { ButtonLoadMonoBitmapClick(); });
  connect(ButtonLoadMono3DBitmap_, &QPushButton::clicked, this, [this] { ButtonLoadMono3DBitmapClick(); });
  connect(ButtonClearMonoBitmap_, &QPushButton::clicked, this, [this] { ButtonClearMonoBitmapClick(); });
}

void TFormMainMonoBitmap::Refresh(TRefreshStep step) {
  if (step == TRefreshStep::MonoBitmap) ShowMonoBitmap();
}

void TFormMainMonoBitmap::showEvent(QShowEvent* event) {
  TMainPage::showEvent(event);
  ShowMonoBitmap();
}

void TFormMainMonoBitmap::resizeEvent(QResizeEvent* event) {
  TMainPage::resizeEvent(event);
  ShowMonoBitmap();
}

bool TFormMainMonoBitmap::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonDblClick &&
      (watched == ImageMonoBitmap_ || watched == sScrollBoxMonoBitmap_->viewport())) {
    ButtonLoadMonoBitmapClick();
    // Returning true ends the event here; other events go on to the base class.
    return true;
  }
  return TMainPage::eventFilter(watched, event);
}

// Places the buttons in a row, then the picture below them. QRect::right() is the last pixel
// inside, so a button at x 8 with width 80 ends at 87 and the next starts at 95.
void TFormMainMonoBitmap::ShowMonoBitmap() {
  ButtonLoadMonoBitmap_->adjustSize();
  ButtonLoadMonoBitmap_->move(8, 8);
  ButtonLoadMono3DBitmap_->adjustSize();
  ButtonLoadMono3DBitmap_->move(ButtonLoadMonoBitmap_->geometry().right() + 8, 8);
  ButtonClearMonoBitmap_->adjustSize();
  ButtonClearMonoBitmap_->move(ButtonLoadMono3DBitmap_->geometry().right() + 8, 8);
  const int top = ButtonLoadMonoBitmap_->y() + ButtonLoadMonoBitmap_->height() + 8;
  QImage image;
  {
    // The lock covers the size and the bits together, so both belong to the same bitmap; the
    // widgets are changed after it is released.
    std::scoped_lock lock(ProjectLock);
    const std::int32_t w = Project.MonoBitmapWidth, h = Project.MonoBitmapHeight;
    // Widening before the product keeps two large 32-bit sizes from overflowing, and a zero or
    // negative side gives 0 and no picture. For 10 by 3 there are 30 pixels, so 4 bytes are enough
    // and 3 are not.
    const std::uint64_t pixels = w > 0 && h > 0 ? std::uint64_t(w) * std::uint64_t(h) : 0;
    // Only a buffer that holds every pixel's bit is drawn.
    if (pixels > 0 && Project.MonoBitmapData.size() * 8 >= pixels && w <= 32767 && h <= 32767)
      image = QImage(w, h, QImage::Format_RGB32);
    // Still null when the checks above failed or QImage could not allocate its pixels; both cases
    // end in an empty label.
    if (!image.isNull()) {
      const std::uint8_t* bits = Project.MonoBitmapData.data();
      // k counts pixels across the whole bitmap, lowest bit first and with no padding at the end
      // of a row. With a width of 10, the pixel at x 3, y 1 has k = 13: byte 1, bit 5.
      std::uint64_t k = 0;
      for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < w; ++x, ++k)
          row[x] = (bits[k >> 3] >> (k & 7)) & 1 ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
      }
    }
  }
  ImageMonoBitmap_->move(8, top);
  if (image.isNull()) {
    ImageMonoBitmap_->setPixmap(QPixmap());
    ImageMonoBitmap_->resize(0, 0);
  } else {
    ImageMonoBitmap_->setPixmap(QPixmap::fromImage(image));
    ImageMonoBitmap_->resize(image.size());
  }
  // Room for the wider of button row and picture: a 640 by 200 picture with top at 40 needs at
  // least 656 by 248.
  content_->resize(std::max(ButtonClearMonoBitmap_->geometry().right() + 8, 8 + ImageMonoBitmap_->width() + 8),
                   top + ImageMonoBitmap_->height() + 8);
  ImageMonoBitmap_->update();
}

void TFormMainMonoBitmap::ButtonLoadMonoBitmapClick() {
  const QStringList files = pagedialogs::AskOpenFiles(
      window_.DialogParent(), {"OpenPictureDialogMonoBitmap", QStringLiteral("Mono bitmap"), QString(), QString()},
      false);
  if (files.isEmpty()) return;
  LoadMonoBitmapFile(files.first());
}

void TFormMainMonoBitmap::LoadMonoBitmapFile(const QString& file) {
  // The old bitmap goes before the file is read, so a failed read leaves the project with an empty
  // one, and the redraw at the end shows that.
  SetProjectMonoBitmap({});
  platform::TDecodedImage picture;
  std::string error;
  if (ReadPictureWithQt(file.toStdString(), picture, error))
    SetProjectMonoBitmap(MonoBitmapFromPicture(picture));
  else
    pagedialogs::ShowPageError(window_.DialogParent(), file + QStringLiteral(": ") + QString::fromStdString(error));
  ShowMonoBitmap();
}

void TFormMainMonoBitmap::ButtonLoadMono3DBitmapClick() {
  // Emptied first as above. No redraw follows, since ShowMonoBitmap draws only the flat bitmap.
  SetProjectMono3DBitmap({});
  try {
    // bad_alloc derives from std::exception, so its handler has to stay first to give its own
    // message.
    SetProjectMono3DBitmap(LoadMono3DBitmap(Mono3DFolder(window_.ProjectFileName()), ReadPictureWithQt));
  } catch (const std::bad_alloc&) {
    pagedialogs::ShowPageError(window_.DialogParent(), QStringLiteral("Out of memory while loading the 3D slices"));
  } catch (const std::exception& e) {
    pagedialogs::ShowPageError(window_.DialogParent(), QString::fromUtf8(e.what()));
  }
}

void TFormMainMonoBitmap::ButtonClearMonoBitmapClick() {
  ClearProjectMonoBitmaps();
  ShowMonoBitmap();
}

namespace {
TMainPage* CreateMonoBitmapPage(TMainWindowServices& window, QWidget* parent) {
  return new TFormMainMonoBitmap(window, parent);
}
}  // namespace

GD_MAIN_PAGE(80, "TabSheetMonoBitmap", "Mono bitmap", CreateMonoBitmapPage);

}  // namespace gd
