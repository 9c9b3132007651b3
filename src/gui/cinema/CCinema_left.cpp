/*
 * Ties the playlist selector and its buttons to the row list and to playlist files in one folder.
 * StartUp sets that folder and has to run first; until then loading gives an empty list and saving
 * does nothing. names_ holds the order that goes into the index file, while the selector holds
 * what the user sees, and OnSave and OnDelete rebuild the first from the second. Choosing a
 * playlist runs through loading its rows, closing the players and starting the first row.
 */
#include "gui/cinema/CCinema_left.h"

#include <system_error>

#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/media/PlaylistFile.h"
#include "core/media/PlaylistIndex.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/PlayerSurface.h"

namespace mirelune {

namespace {

// The constructor puts this into chooser_, and OnAddFiles calls it from there. A cancelled dialog
// gives an empty list, which adds no rows.
QStringList ChooseFiles(QWidget* parent) {
  return QFileDialog::getOpenFileNames(
      parent, QString(), QString(),
      QStringLiteral("Audio and Video (*.mp3 *.ogg *.flac *.opus *.m4a *.aac *.wav *.wma *.mid "
                     "*.midi *.rmi *.mp4 *.mkv *.webm *.mov *.avi *.mpeg *.mpg *.wmv *.m4v *.ogv "
                     "*.flv *.asf *.dat);;"
                     "Audio File (*.mp3 *.ogg *.flac *.opus *.m4a *.aac *.wav *.mid *.midi *.wma "
                     "*.rmi);;"
                     "Video File  (*.mp4 *.mkv *.webm *.mov *.mpeg *.mpg *.avi *.dat *.asf *.wmv "
                     "*.m4v *.ogv *.flv);;"
                     "All Files(*.*) (*)"),
      nullptr, QFileDialog::ReadOnly);
}

QToolButton* MakeButton(QWidget* parent, QStyle::StandardPixmap icon, const char* tip, int id) {
  auto* button = new QToolButton(parent);
  button->setIcon(parent->style()->standardIcon(icon));
  button->setToolTip(QString::fromUtf8(tip));
  button->setAutoRaise(true);
  button->setProperty("commandId", id);
  return button;
}

}  // namespace

CCinema_left::CCinema_left(QWidget* parent)
    : QWidget(parent),
      selector_(new QComboBox(this)),
      save_(MakeButton(this, QStyle::SP_DialogSaveButton, "Save playlist", kCmdSave)),
      delete_(MakeButton(this, QStyle::SP_TrashIcon, "Delete playlist", kCmdDelete)),
      add_(MakeButton(this, QStyle::SP_FileDialogNewFolder, "Select file(s))", kCmdAddFiles)),
      list_(new CCinemaListview(this)),
      chooser_(ChooseFiles) {
  setMinimumWidth(kMinimumWidth);
  selector_->setEditable(true);
  // Pressing Enter in the edit field must not add an entry: a typed name gets into the selector
  // through OnSave, which first checks that it can be a file name.
  selector_->setInsertPolicy(QComboBox::NoInsert);
  selector_->setDuplicatesEnabled(false);
  selector_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

  auto* top = new QHBoxLayout;
  top->setContentsMargins(2, 2, 2, 2);
  top->setSpacing(2);
  top->addWidget(selector_, 1);
  top->addWidget(save_);
  top->addWidget(delete_);
  top->addWidget(add_);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addLayout(top);
  layout->addWidget(list_, 1);

  connect(save_, &QToolButton::clicked, this, &CCinema_left::OnSave);
  connect(delete_, &QToolButton::clicked, this, &CCinema_left::OnDelete);
  connect(add_, &QToolButton::clicked, this, &CCinema_left::OnAddFiles);
  connect(list_, &CCinemaListview::AddRequested, this, &CCinema_left::OnAddFiles);
  // activated is sent for the user's choice, not for changes made by code, so filling the selector
  // in StartUp or setting its text does not load or play anything.
  connect(selector_, &QComboBox::activated, this, &CCinema_left::OnSelectorChosen);
}

// The list keeps its own pointer for double clicks and removals, so both must change together.
void CCinema_left::SetPlayerSurface(PlayerSurface* surface) {
  surface_ = surface;
  list_->SetPlayerSurface(surface);
}

QToolButton* CCinema_left::Button(int command) const {
  switch (command) {
    case kCmdSave:
      return save_;
    case kCmdDelete:
      return delete_;
    case kCmdAddFiles:
      return add_;
    default:
      return nullptr;
  }
}

void CCinema_left::StartUp(const std::filesystem::path& applicationDirectory) {
  directory_ = applicationDirectory;
  names_ = PlaylistIndex::Read(directory_ / PlaylistIndex::kFileName);
  selector_->clear();
  // Without an index the selector still offers the default playlist, while names_ stays empty
  // until something is saved or deleted.
  if (names_.empty()) {
    selector_->addItem(QString::fromUtf8(kDefaultPlaylist));
  } else {
    for (const std::string& name : names_) selector_->addItem(QString::fromStdString(name));
  }
  // Adding entries makes the first one current, and that may be another playlist. Setting the name
  // keeps it in step with the rows loaded next. Nothing is played at this point.
  SetCurrentName(kDefaultPlaylist);
  Load(kDefaultPlaylist);
}

void CCinema_left::ShutDown() {
  if (directory_.empty()) return;
  // Unlike OnSave, this writes an empty list too, so rows removed during the session do not come
  // back at the next start.
  SaveAs(CurrentName());
  WriteIndex();
}

std::string CCinema_left::CurrentName() const { return selector_->currentText().toStdString(); }

void CCinema_left::SetCurrentName(const std::string& name) {
  selector_->setEditText(QString::fromStdString(name));
}

void CCinema_left::SaveAs(const std::string& name) {
  if (directory_.empty()) return;
  const auto file = PlaylistFile::PathFor(directory_, name);
  // A name that cannot be a file name ends the save without a message; only a failed write is
  // reported through Problem.
  if (!file) return;
  if (!PlaylistFile::Write(*file, list_->ItemPaths())) {
    Q_EMIT Problem(QStringLiteral("Cannot save the playlist \"%1\" in %2")
                       .arg(QString::fromStdString(name),
                            QString::fromStdString(file->parent_path().string())));
  }
}

void CCinema_left::Load(const std::string& name) {
  // Cleared before any check, so a name without a usable file shows an empty list and not the rows
  // of the playlist before it.
  list_->ClearItems();
  if (directory_.empty()) return;
  const auto file = PlaylistFile::PathFor(directory_, name);
  if (!file) return;
  list_->AppendItems(PlaylistFile::Read(*file));
}

void CCinema_left::SaveAndReset() {
  const std::string name = CurrentName();
  // An empty list is not written, so a file saved earlier under this name keeps its contents.
  if (!name.empty() && list_->ItemCount() > 0) SaveAs(name);
  list_->ClearItems();
  SetCurrentName(kDefaultPlaylist);
}

void CCinema_left::StopPlayers() {
  if (surface_ != nullptr) surface_->ClosePlayers();
}

// Unlike the list's PlayRow, this does not close the players, so the caller has to do it first, as
// OnSelectorChosen does.
void CCinema_left::PlayFirst() {
  if (list_->ItemCount() == 0) return;
  list_->SelectItem(0);
  if (surface_ == nullptr) return;
  if (list_->ItemKind(0) == kMediaVideo) {
    surface_->PlayVideo(list_->ItemPath(0), 0);
  } else {
    surface_->PlayAudio(list_->ItemPath(0), 0);
  }
}

std::vector<std::string> CCinema_left::SelectorEntries() const {
  std::vector<std::string> entries;
  for (int i = 0; i < selector_->count(); ++i)
    entries.push_back(selector_->itemText(i).toStdString());
  return entries;
}

void CCinema_left::WriteIndex() {
  if (directory_.empty()) return;
  PlaylistIndex::Write(directory_ / PlaylistIndex::kFileName, names_);
}

void CCinema_left::OnSave() {
  const std::string name = CurrentName();
  if (name.empty() || list_->ItemCount() == 0) return;
  // A name that cannot be a file name is not taken into the selector either.
  if (!PlaylistFile::PathFor(directory_, name)) return;
  SaveAs(name);
  const QString text = QString::fromStdString(name);
  // Case counts, so "Rock" and "rock" are two entries. A name already listed keeps its place in
  // the selector.
  if (selector_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
    selector_->insertItem(0, text);
    SetCurrentName(name);
  }
  // The saved name goes to the front of the index and the others follow in selector order: saving
  // "b" with a, b, c listed writes b, a, c. The selector takes on that order at the next StartUp.
  names_.assign(1, name);
  for (const std::string& entry : SelectorEntries()) {
    if (entry != name) names_.push_back(entry);
  }
  WriteIndex();
}

void CCinema_left::OnDelete() {
  const std::string name = CurrentName();
  // The default playlist cannot be deleted, as StartUp relies on its name.
  if (name.empty() || name == kDefaultPlaylist) return;
  const int at =
      selector_->findText(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
  // A name that was typed but is not listed removes neither an entry nor a file; the selector just
  // goes back to its first entry.
  if (at >= 0) {
    selector_->removeItem(at);
    if (const auto file = PlaylistFile::PathFor(directory_, name); file && !directory_.empty()) {
      std::error_code ec;
      // This form of remove reports through ec instead of throwing, so a missing file does not
      // stop the steps below.
      std::filesystem::remove(*file, ec);
    }
  }
  const std::string first = selector_->count() > 0 ? selector_->itemText(0).toStdString() : "";
  SetCurrentName(first);
  Load(first);
  // Taken from the selector after the removal, so the index loses the deleted name.
  names_ = SelectorEntries();
  WriteIndex();
}

void CCinema_left::OnAddFiles() {
  // Calling an empty std::function would throw.
  if (!chooser_) return;
  AddFiles(chooser_(this));
}

void CCinema_left::AddFiles(const QStringList& paths) {
  for (const QString& path : paths) {
    const std::string p = path.toStdString();
    const MediaKind kind = MediaKindOf(p);
    // The dialog's last filter lets any file be picked; those that are neither audio nor video are
    // left out without a message, so fewer rows may be added than files chosen.
    if (kind == kMediaAudio || kind == kMediaVideo) list_->AppendItem(p, kind);
  }
}

void CCinema_left::OnSelectorChosen(int index) {
  if (index < 0 || index >= selector_->count()) return;
  const std::string name = selector_->itemText(index).toStdString();
  SetCurrentName(name);
  Load(name);
  // Closing has to come before PlayFirst, which only opens. If the chosen playlist is empty, the
  // old playback still ends and nothing new starts.
  StopPlayers();
  PlayFirst();
}

}  // namespace mirelune
