/*
 * Shows the general options and hands them back, with no record of whether anything was edited:
 * Check and Apply do their full work at each call. The constructor fills the fields from
 * MiscPageFromApp, and Values gathers them again for both CheckMiscPage and ApplyMiscPage. The
 * directory can be typed or picked in OnSetDirectory; either way it stays in the field until
 * Apply.
 */
#include "gui/options/CProperty_comm.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app/AppCore.h"
#include "gui/options/OptionsContext.h"

namespace mirelune {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

CProperty_comm::CProperty_comm(AppCore& app, const OptionsContext& context, QWidget* parent)
    : QWidget(parent),
      app_(app),
      context_(context),
      threads_(new QLineEdit(this)),
      downloadThreads_(new QLineEdit(this)),
      maximumUpload_(new QLineEdit(this)),
      directory_(new QLineEdit(this)),
      showDate_(new QCheckBox(QStringLiteral("Show Date"), this)),
      showSize_(new QCheckBox(QStringLiteral("Show Size"), this)),
      showType_(new QCheckBox(QStringLiteral("Show Type"), this)),
      setDirectory_(new QPushButton(QStringLiteral("Set Directory"), this)) {
  const MiscPageValues page = MiscPageFromApp(app_);
  threads_->setText(Q(page.threads));
  downloadThreads_->setText(Q(page.threadsDownload));
  maximumUpload_->setText(Q(page.maximumUpload));
  directory_->setText(Q(page.libraryDirectory));
  showDate_->setChecked(page.showDate);
  showSize_->setChecked(page.showSize);
  showType_->setChecked(page.showType);
  // Hidden, yet filled above and read again by Values, so the three flags return to the
  // application as they came. Without the boxes, Apply would hand over whatever a new
  // MiscPageValues starts with.
  for (QCheckBox* box : {showDate_, showSize_, showType_}) box->hide();

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Search threads"), threads_);
  form->addRow(QStringLiteral("Download threads"), downloadThreads_);
  form->addRow(QStringLiteral("Maximum Upload "), maximumUpload_);
  auto* library = new QGroupBox(QStringLiteral("Library "), this);
  auto* libraryForm = new QFormLayout(library);
  auto* directoryRow = new QHBoxLayout;
  directoryRow->addWidget(directory_);
  directoryRow->addWidget(setDirectory_);
  libraryForm->addRow(QStringLiteral("Directory"), directoryRow);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(library);
  layout->addStretch();

  // Only edits by the user mark the sheet changed, not the texts set above.
  for (QLineEdit* edit : {threads_, downloadThreads_, maximumUpload_, directory_})
    connect(edit, &QLineEdit::textEdited, this, &CProperty_comm::Changed);
  for (QCheckBox* box : {showDate_, showSize_, showType_})
    connect(box, &QCheckBox::clicked, this, &CProperty_comm::Changed);
  connect(setDirectory_, &QPushButton::clicked, this, &CProperty_comm::OnSetDirectory);
}

void CProperty_comm::OnSetDirectory() {
  const QString chosen = context_.ChooseDirectory(this, QStringLiteral("Set Library Path"),
                                                  directory_->text() + QLatin1Char('/'));
  // An empty choice puts the application's current directory back in the field, in place of any
  // text typed there, and emits no Changed.
  if (chosen.isEmpty()) {
    directory_->setText(Q(app_.libraryDirectory));
    return;
  }
  // Trailing slashes are cut one at a time: "/data/lib//" becomes "/data/lib". The size test keeps
  // the root "/" from turning into an empty path.
  QString dir = chosen;
  while (dir.size() > 1 && dir.endsWith(QLatin1Char('/'))) dir.chop(1);
  directory_->setText(dir);
  // Emitted by hand, because setText does not raise textEdited and the new directory would
  // otherwise go unnoticed.
  Q_EMIT Changed();
}

MiscPageValues CProperty_comm::Values() const {
  MiscPageValues page;
  page.threads = threads_->text().toStdString();
  page.threadsDownload = downloadThreads_->text().toStdString();
  page.maximumUpload = maximumUpload_->text().toStdString();
  page.libraryDirectory = directory_->text().toStdString();
  page.showDate = showDate_->isChecked();
  page.showSize = showSize_->isChecked();
  page.showType = showType_->isChecked();
  return page;
}

PageProblem CProperty_comm::Check() const {
  int field = -1;
  const std::string message = CheckMiscPage(Values(), &field);
  if (message.empty()) return {};
  // Indexed by the number CheckMiscPage writes to field, so 1 means downloadThreads_. The
  // directory has no entry: any number outside 0 to 2 gives a problem without a field.
  QLineEdit* const fields[] = {threads_, downloadThreads_, maximumUpload_};
  return {Q(message), field >= 0 && field < 3 ? fields[field] : nullptr};
}

void CProperty_comm::Apply() {
  // Kept in a variable because the directory is read back from it after the call: when there is a
  // message, the field takes the directory that page then holds.
  MiscPageValues page = Values();
  const std::string message = ApplyMiscPage(app_, context_.torrents, page);
  if (!message.empty()) {
    context_.Inform(this, Q(message));
    directory_->setText(Q(page.libraryDirectory));
  }
}

}  // namespace mirelune
