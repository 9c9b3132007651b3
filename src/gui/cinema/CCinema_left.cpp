/*
 * Shows one named playlist at a time and writes its rows back to its file when they changed.
 * shownName_ is the playlist the rows belong to, while the selector's text may be any name the
 * user typed; changed_ tells whether rows were added, removed or reordered since the last load or
 * save. SwitchTo saves the old rows and loads the new ones, and OnSave and OnDelete also rewrite
 * the index of names. StartUp has to come first, since it sets the folder: without one, loading
 * gives no rows and nothing is written.
 */
#include "gui/cinema/CCinema_left.h"

#include <system_error>

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/media/PlaylistFile.h"
#include "core/media/PlaylistIndex.h"
#include "gui/cinema/CCinemaListview.h"
#include "gui/cinema/MediaDrop.h"
#include "gui/cinema/MediaFileDialog.h"
#include "gui/cinema/PlayerSurface.h"
#include "gui/dialogs/UserMessage.h"

namespace mirelune {

namespace {

// Upper and lower case count the same: "MIX.M3U" is a playlist too. The cast to unsigned char is
// needed because std::tolower is undefined for negative values.
bool IsPlaylistFile(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".m3u" || ext == ".m3u8";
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
      chooser_(ChooseMediaFiles),
      asker_(AskYesNo) {
  setMinimumWidth(kMinimumWidth);
  selector_->setEditable(true);
  // Enter in the edit field adds no entry. A typed name gets in through OnSave, which first checks
  // that it can be a file name.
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
  // activated is sent for the user's choice only, so filling the selector or setting its text from
  // code does not switch playlists.
  connect(selector_, &QComboBox::activated, this, &CCinema_left::OnSelectorChosen);
  // Every change of the rows but their shown lengths: added, removed, reordered.
  CListModelEx* model = list_->Model();
  connect(model, &QAbstractItemModel::rowsInserted, this, &CCinema_left::RowsChanged);
  connect(model, &QAbstractItemModel::rowsRemoved, this, &CCinema_left::RowsChanged);
  connect(model, &QAbstractItemModel::modelReset, this, &CCinema_left::RowsChanged);
  connect(model, &QAbstractItemModel::layoutChanged, this, &CCinema_left::RowsChanged);
}

// Rows that arrive while Load fills the list come from the file and are no change to save.
void CCinema_left::RowsChanged() {
  if (!loading_) changed_ = true;
}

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

// The folder is set before Load, which builds the file path from it. An empty index still gives
// the selector one entry, the default playlist.
void CCinema_left::StartUp(const std::filesystem::path& applicationDirectory) {
  directory_ = applicationDirectory;
  names_ = PlaylistIndex::Read(directory_ / PlaylistIndex::kFileName);
  selector_->clear();
  if (names_.empty()) {
    selector_->addItem(QString::fromUtf8(kDefaultPlaylist));
  } else {
    for (const std::string& name : names_) selector_->addItem(QString::fromStdString(name));
  }
  // The default playlist is shown even when the index does not list it. Setting the text loads
  // nothing, hence the separate Load.
  SetCurrentName(kDefaultPlaylist);
  Load(kDefaultPlaylist);
}

void CCinema_left::ShutDown() {
  if (directory_.empty()) return;
  KeepShown();
  WriteIndex();
}

std::string CCinema_left::CurrentName() const { return selector_->currentText().toStdString(); }

// Changes the text only: neither the rows nor shownName_ follow, and no entry is added.
void CCinema_left::SetCurrentName(const std::string& name) {
  selector_->setEditText(QString::fromStdString(name));
}

// Writes the rows now in the list, whatever playlist they came from. After a failed write changed_
// stays set, so KeepShown tries again as long as these rows are shown.
void CCinema_left::SaveAs(const std::string& name) {
  if (directory_.empty()) return;
  const auto file = PlaylistFile::PathFor(directory_, name);
  if (!file) return;
  if (!PlaylistFile::Write(*file, list_->ItemPaths())) {
    Q_EMIT Problem(QStringLiteral("Cannot save the playlist \"%1\" in %2")
                       .arg(QString::fromStdString(name),
                            QString::fromStdString(file->parent_path().string())));
    return;
  }
  // A copy under another name does not count as saving the shown playlist.
  if (name == shownName_) changed_ = false;
}

// Replaces the rows without saving them; a caller that wants to keep them runs KeepShown first. A
// name that gives no file path shows an empty list.
void CCinema_left::Load(const std::string& name) {
  std::vector<PlaylistEntry> rows;
  if (!directory_.empty()) {
    if (const auto file = PlaylistFile::PathFor(directory_, name)) rows = PlaylistFile::Read(*file);
  }
  // What plays goes on: as one of these rows when it is one, else to its end.
  loading_ = true;
  list_->SetItems(rows);
  loading_ = false;
  shownName_ = name;
  changed_ = false;
}

void CCinema_left::KeepShown() {
  if (changed_ && !shownName_.empty()) SaveAs(shownName_);
}

// KeepShown must come before Load, which overwrites both the rows and shownName_. With "A" shown
// and changed, choosing "B" writes A and then reads B. Choosing "A" again reloads nothing, so its
// unsaved rows stay.
void CCinema_left::SwitchTo(const std::string& name) {
  if (name.empty()) return;
  if (name != shownName_) {
    KeepShown();
    Load(name);
  }
  SetCurrentName(name);
}

void CCinema_left::SaveAndReset() { SwitchTo(kDefaultPlaylist); }

void CCinema_left::StopPlayers() {
  if (surface_ != nullptr) surface_->ClosePlayers();
}

// Starts row 0 without closing what plays now; StopPlayers is the call for that. Any kind other
// than video goes to the audio player.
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

// An empty list is not saved. With "A" shown and "B" typed, A is written if it changed, then the
// rows become B's. shownName_ is set before SaveAs, which clears changed_ only for the shown name.
void CCinema_left::OnSave() {
  const std::string name = CurrentName();
  if (name.empty() || list_->ItemCount() == 0) return;
  // A name that cannot be a file name is not taken into the selector either.
  if (!PlaylistFile::PathFor(directory_, name)) return;
  // Saved under a new name: the playlist the rows came from keeps them too.
  if (name != shownName_) {
    KeepShown();
    shownName_ = name;
  }
  SaveAs(name);
  const QString text = QString::fromStdString(name);
  // Case matters: "Jazz" and "jazz" are two entries.
  if (selector_->findText(text, Qt::MatchExactly | Qt::MatchCaseSensitive) < 0) {
    selector_->insertItem(0, text);
    SetCurrentName(name);
  }
  // The saved name goes to the front of the index: with A, B, C in the selector, saving B writes
  // B, A, C. An entry already in the selector keeps its place there until StartUp reads the index
  // again.
  names_.assign(1, name);
  for (const std::string& entry : SelectorEntries()) {
    if (entry != name) names_.push_back(entry);
  }
  WriteIndex();
}

// The default playlist cannot be deleted. Only a name found in the selector is asked about and
// removed; without an asker the answer counts as no.
void CCinema_left::OnDelete() {
  const std::string name = CurrentName();
  if (name.empty() || name == kDefaultPlaylist) return;
  const int at =
      selector_->findText(QString::fromStdString(name), Qt::MatchExactly | Qt::MatchCaseSensitive);
  if (at >= 0 && !(asker_ && asker_(this, QStringLiteral("Delete the playlist \"%1\" and its file?")
                                              .arg(QString::fromStdString(name))))) {
    return;
  }
  // Rows of another playlist are saved here because the Load further down may replace them.
  if (name == shownName_) {
    changed_ = false;  // its rows go with it
  } else {
    KeepShown();
  }
  if (at >= 0) {
    selector_->removeItem(at);
    if (const auto file = PlaylistFile::PathFor(directory_, name); file && !directory_.empty()) {
      // With an error code, remove() does not throw, and a playlist that has no file yet is no
      // error.
      std::error_code ec;
      std::filesystem::remove(*file, ec);
    }
  }
  // The rows always belong to some playlist: the default one when none is left.
  if (selector_->count() == 0) selector_->addItem(QString::fromUtf8(kDefaultPlaylist));
  const std::string first = selector_->itemText(0).toStdString();
  SetCurrentName(first);
  // With "A" shown and first in the selector, deleting "B" leaves the rows alone; deleting "A"
  // loads the entry that is now first.
  if (first != shownName_ || name == shownName_) Load(first);
  names_ = SelectorEntries();
  WriteIndex();
}

void CCinema_left::OnAddFiles() {
  if (!chooser_) return;
  AddFiles(chooser_(this));
}

// Folders and playlist files are expanded to the media they hold; other paths are judged one by
// one. Audio and video become rows, added in one go in the order found. A picture never becomes a
// row: the last one found is shown on the surface. Returns false when nothing could be used.
bool CCinema_left::AddFiles(const QStringList& paths) {
  std::vector<PlaylistEntry> rows;
  std::string picture;
  auto take = [&](const std::string& path) {
    const MediaKind kind = MediaKindOf(path);
    if (kind == kMediaImage) {
      picture = path;
    } else if (kind == kMediaAudio || kind == kMediaVideo) {
      if (auto entry = PlaylistFile::Split(path, kind)) rows.push_back(std::move(*entry));
    }
  };
  for (const QString& path : paths) {
    const std::filesystem::path p = path.toStdString();
    std::error_code ec;
    // A path that cannot be examined counts as no folder instead of throwing.
    if (std::filesystem::is_directory(p, ec) || IsPlaylistFile(p)) {
      for (const QString& listed : ExpandDropped({path}).media) take(listed.toStdString());
    } else {
      take(p.string());
    }
  }
  list_->AppendItems(rows);
  if (!picture.empty() && surface_ != nullptr) surface_->ShowImageFile(picture);
  return !rows.empty() || !picture.empty();
}

// Returns the row of the first audio or video path, or -1 when there is none. A file already
// listed keeps its row: with rows a and b, enqueuing b and c appends c as row 2 and returns 1.
// Folders and playlist files are not expanded here.
int CCinema_left::Enqueue(const QStringList& paths) {
  int first = -1;
  for (const QString& path : paths) {
    const std::string p = path.toStdString();
    const MediaKind kind = MediaKindOf(p);
    if (kind != kMediaAudio && kind != kMediaVideo) continue;
    int row = list_->RowOf(p);
    if (row < 0) {
      list_->AppendItem(p, kind);
      // AppendItem adds at the end, so the new row is the last one.
      row = list_->ItemCount() - 1;
    }
    if (first < 0) first = row;
  }
  return first;
}

void CCinema_left::OnSelectorChosen(int index) {
  if (index < 0 || index >= selector_->count()) return;
  SwitchTo(selector_->itemText(index).toStdString());
}

}  // namespace mirelune
