// The "Misc" options page: search and download threads, the upload limit and the library
// directory (with "Set Directory"); the library's show flags are kept on hidden check boxes.
#pragma once

#include <QWidget>

#include "core/app/OptionsApply.h"

class QCheckBox;
class QLineEdit;
class QPushButton;

namespace mirelune {

class AppCore;
struct OptionsContext;
struct PageProblem;

class CProperty_comm : public QWidget {
  Q_OBJECT

 public:
  CProperty_comm(AppCore& app, const OptionsContext& context, QWidget* parent = nullptr);

  // The page's problem, checked whether or not the page was shown.
  PageProblem Check() const;
  // Applied whether or not the page was shown (after Check found nothing).
  void Apply();

  QLineEdit* Threads() const { return threads_; }
  QLineEdit* DownloadThreads() const { return downloadThreads_; }
  QLineEdit* MaximumUpload() const { return maximumUpload_; }
  QLineEdit* LibraryDirectory() const { return directory_; }
  QPushButton* SetDirectoryButton() const { return setDirectory_; }
  QCheckBox* ShowDate() const { return showDate_; }

 Q_SIGNALS:
  void Changed();

 private:
  void OnSetDirectory();
  MiscPageValues Values() const;

  AppCore& app_;
  const OptionsContext& context_;
  QLineEdit* threads_;
  QLineEdit* downloadThreads_;
  QLineEdit* maximumUpload_;
  QLineEdit* directory_;
  QCheckBox* showDate_;
  QCheckBox* showSize_;
  QCheckBox* showType_;
  QPushButton* setDirectory_;
};

}  // namespace mirelune
