/*
 * Shows the stored proxy settings in three radio buttons and eight text fields, and hands them
 * back as one ProxyPageValues. The fields share one array, HTTP in slots 0 to 3 and SOCKS in 4 to
 * 7; filling, enabling, reading and error reporting rely on that order. Edits emit Changed() and
 * nothing more, so the settings stay as they were until Apply(). Check() and Apply() return at
 * once until showEvent() has run, so an unopened page neither refuses nor changes a setting.
 */
#include "gui/options/CProperty_proxy.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "core/app/AppCore.h"
#include "core/app/OptionsApply.h"
#include "gui/options/OptionsContext.h"

namespace mirelune {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QLineEdit* edit) { return edit->text().toStdString(); }

// Expects four consecutive pointers in the order address, port, user name, password. The caller
// passes the array's start for HTTP and the start plus 4 for SOCKS.
QGroupBox* FieldGroup(const QString& title, QLineEdit* const* fields, QWidget* parent) {
  auto* group = new QGroupBox(title, parent);
  auto* form = new QFormLayout(group);
  form->addRow(QStringLiteral("Proxy Address"), fields[0]);
  form->addRow(QStringLiteral("Proxy Port"), fields[1]);
  form->addRow(QStringLiteral("User name"), fields[2]);
  form->addRow(QStringLiteral("Password"), fields[3]);
  fields[3]->setEchoMode(QLineEdit::Password);
  return group;
}

}  // namespace

CProperty_proxy::CProperty_proxy(AppCore& app, const OptionsContext& context, QWidget* parent)
    : QWidget(parent), app_(app), context_(context) {
  choices_[0] = new QRadioButton(QStringLiteral("No Proxy"), this);
  choices_[1] = new QRadioButton(QStringLiteral("Use HTTP Proxy"), this);
  choices_[2] = new QRadioButton(QStringLiteral("Use SOCKS Proxy"), this);
  for (QLineEdit*& field : fields_) field = new QLineEdit(this);

  const ProxyPageValues page = ProxyPageFromSettings(app_.settings);
  // Listed in the order of fields_, so texts[4], the SOCKS address, lands in fields_[4]. The
  // pointers refer into page, which must outlive the loop.
  const std::array<const std::string*, 8> texts = {
      &page.addr,      &page.port,      &page.username,      &page.password,
      &page.socksAddr, &page.socksPort, &page.socksUsername, &page.socksPassword};
  for (size_t i = 0; i < fields_.size(); ++i) fields_[i]->setText(Q(*texts[i]));
  // A stored choice outside 0 to 2, such as 5, selects "No Proxy" instead of making at() throw.
  choices_.at(page.used >= 0 && page.used <= 2 ? page.used : 0)->setChecked(true);

  auto* layout = new QVBoxLayout(this);
  for (QRadioButton* choice : choices_) layout->addWidget(choice);
  layout->addWidget(FieldGroup(QStringLiteral("HTTP Proxy"), fields_.data(), this));
  layout->addWidget(FieldGroup(QStringLiteral("SOCKS Proxy"), fields_.data() + 4, this));
  layout->addStretch();

  for (QRadioButton* choice : choices_) {
    connect(choice, &QRadioButton::clicked, this, [this] {
      EnableFields();
      Q_EMIT Changed();
    });
  }
  for (QLineEdit* field : fields_)
    connect(field, &QLineEdit::textEdited, this, &CProperty_proxy::Changed);
  EnableFields();
}

void CProperty_proxy::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shown_) {
    shown_ = true;
    EnableFields();
  }
}

int CProperty_proxy::Chosen() const {
  for (int i = 0; i < 3; ++i)
    if (choices_[i]->isChecked()) return i;
  return 0;
}

void CProperty_proxy::EnableFields() {
  const int chosen = Chosen();
  for (size_t i = 0; i < fields_.size(); ++i) {
    // Slots 0 to 3 belong to choice 1 and slots 4 to 7 to choice 2. Choice 0 matches neither,
    // which disables all eight.
    const int group = i < 4 ? 1 : 2;
    fields_[i]->setEnabled(group == chosen);
  }
}

// Reads the disabled fields too, so the login of the proxy not in use travels along. The text is
// passed as typed, without trimming.
ProxyPageValues CProperty_proxy::Values() const {
  ProxyPageValues page;
  page.used = Chosen();
  page.addr = S(fields_[0]);
  page.port = S(fields_[1]);
  page.username = S(fields_[2]);
  page.password = S(fields_[3]);
  page.socksAddr = S(fields_[4]);
  page.socksPort = S(fields_[5]);
  page.socksUsername = S(fields_[6]);
  page.socksPassword = S(fields_[7]);
  return page;
}

PageProblem CProperty_proxy::Check() const {
  if (!shown_) return {};
  int field = -1;
  const std::string message = CheckProxyPage(Values(), &field);
  if (message.empty()) return {};
  // The number from the check is an index into fields_; outside 0 to 7 the problem carries its
  // message without a field.
  return {Q(message), field >= 0 && field < 8 ? fields_[static_cast<size_t>(field)] : nullptr};
}

void CProperty_proxy::Apply() {
  if (!shown_) return;
  const std::string message = ApplyProxyPage(app_, Values(), context_.SetDatFile());
  if (!message.empty()) context_.Inform(this, Q(message));
}

}  // namespace mirelune
