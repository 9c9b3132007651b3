/*
 * Builds the whole about box in its constructor: icon beside name and version on top, a table of
 * keyboard shortcuts below, then an OK button that closes it. The widgets have parents, so Qt
 * deletes them with the dialog and no pointers are kept.
 */
#include "gui/dialogs/CAboutDlg.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/app/Version.h"
#include "gui/widgets/Icons.h"
#include "gui/widgets/KeyList.h"

namespace mirelune {

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
  const QString name = QString::fromUtf8(kProgramName);
  setWindowTitle(QStringLiteral("About %1").arg(name));

  auto* icon = new QLabel(this);
  icon->setPixmap(AppIcon().pixmap(64, 64));
  auto* title = new QLabel(name, this);
  QFont big = title->font();
  // Scaled from the label's own font, so the title follows the desktop's setting: 10 points become
  // 15.
  big.setPointSizeF(big.pointSizeF() * 1.5);
  big.setBold(true);
  title->setFont(big);
  auto* version =
      new QLabel(QStringLiteral("Version %1").arg(QString::fromUtf8(kVersionText)), this);
  version->setObjectName(QStringLiteral("version"));

  auto* text = new QVBoxLayout;
  text->addWidget(title);
  text->addWidget(version);
  text->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(icon, 0, Qt::AlignTop);
  top->addSpacing(12);
  top->addLayout(text, 1);

  // The keyboard shortcuts.
  auto* keys = new QGroupBox(QStringLiteral("Keys"), this);
  keys->setObjectName(QStringLiteral("keys"));
  auto* grid = new QGridLayout(keys);
  int row = 0;
  for (const KeyHelp& k : kKeyList) {
    // The bold tags make the label read its text as rich text, so a "<" in a key name would count
    // as markup.
    auto* key = new QLabel(QStringLiteral("<b>%1</b>").arg(QString::fromUtf8(k.keys)), keys);
    grid->addWidget(key, row, 0);
    grid->addWidget(new QLabel(QString::fromUtf8(k.action), keys), row, 1);
    ++row;
  }

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(keys);
  layout->addWidget(buttons);
  // Ties the dialog to its layout's size hint, so the user cannot resize it.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

}  // namespace mirelune
