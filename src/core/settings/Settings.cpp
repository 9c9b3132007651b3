/*
 * Loads and saves the option record through one table that pairs each stored name with a member of
 * Settings. The member's type picks the number or the text path, and a flag sends passwords
 * through SecretBox with the stored name as label. Loading starts from the defaults, so whatever
 * is missing or rejected keeps its default, and then repairs combinations that cannot work. Saving
 * writes the same table back, and the proxy choice is read from the loaded record.
 */
#include "core/settings/Settings.h"

#include <array>
#include <filesystem>
#include <variant>

#include "core/common/Trace.h"
#include "core/settings/SecretBox.h"
#include "core/settings/SettingsStore.h"

namespace mirelune {
namespace {

// A stored value is taken only when it is shorter than this many bytes (text with its terminator).
constexpr size_t kValueLimit = 256;

// One row of the table. The variant holds a pointer to member, so one loop serves both types;
// secret is looked at only for text. Renaming a secret row also changes its label, and values
// sealed under the old name no longer open.
struct Field {
  const char* name;
  std::variant<int32_t Settings::*, std::string Settings::*> member;
  bool secret = false;
};

// Every field, in the order of the record.
const std::array<Field, 57> kFields = {{
    {"proxy_used", &Settings::proxy_used},
    {"proxy_addr", &Settings::proxy_addr},
    {"proxy_port", &Settings::proxy_port},
    {"proxy_username", &Settings::proxy_username},
    {"proxy_password", &Settings::proxy_password, true},
    {"proxy_socks_addr", &Settings::proxy_socks_addr},
    {"proxy_socks_port", &Settings::proxy_socks_port},
    {"proxy_socks_username", &Settings::proxy_socks_username},
    {"proxy_socks_password", &Settings::proxy_socks_password, true},
    {"timeout", &Settings::timeout},
    {"timeout_web", &Settings::timeout_web},
    {"threads", &Settings::threads},
    {"threads_download", &Settings::threads_download},
    {"maximum_upload", &Settings::maximum_upload},
    {"showlog", &Settings::showlog},
    {"exception_lansharedriver", &Settings::exception_lansharedriver},
    {"exception_lanftp", &Settings::exception_lanftp},
    {"include_lanftp", &Settings::include_lanftp},
    {"library_show_date", &Settings::library_show_date},
    {"library_show_size", &Settings::library_show_size},
    {"library_show_type", &Settings::library_show_type},
    {"skin_type", &Settings::skin_type},
    {"skin_name", &Settings::skin_name},
    {"home_server", &Settings::home_server},
    {"mail_server", &Settings::mail_server},
    {"mail_port", &Settings::mail_port},
    {"mail_username", &Settings::mail_username},
    {"mail_password", &Settings::mail_password, true},
    {"favorites_folder", &Settings::favorites_folder},
    {"video_output", &Settings::video_output},
    {"search_site1", &Settings::search_site1},
    {"search_site2", &Settings::search_site2},
    {"search_site3", &Settings::search_site3},
    {"search_site4", &Settings::search_site4},
    {"search_site5", &Settings::search_site5},
    {"web_root", &Settings::web_root},
    {"web_port", &Settings::web_port},
    {"web_all_interfaces", &Settings::web_all_interfaces},
    {"web_cgi_time_limit", &Settings::web_cgi_time_limit},
    {"web_request_timeout", &Settings::web_request_timeout},
    {"web_perl", &Settings::web_perl},
    {"web_python", &Settings::web_python},
    {"web_php", &Settings::web_php},
    {"bt_port", &Settings::bt_port},
    {"bt_seed_ratio", &Settings::bt_seed_ratio},
    {"bt_seed_hours", &Settings::bt_seed_hours},
    {"bt_encryption", &Settings::bt_encryption},
    {"dht_enabled", &Settings::dht_enabled},
    {"dht_port", &Settings::dht_port},
    {"dht_bootstrap", &Settings::dht_bootstrap},
    {"bt_torrent_folder", &Settings::bt_torrent_folder},
    {"rpc_enabled", &Settings::rpc_enabled},
    {"rpc_port", &Settings::rpc_port},
    {"rpc_bind", &Settings::rpc_bind},
    {"rpc_username", &Settings::rpc_username},
    {"rpc_password", &Settings::rpc_password, true},
    {"rpc_whitelist", &Settings::rpc_whitelist},
}};

}  // namespace

void Settings::Load(SettingsStore& store, SecretBox& secrets) {
  *this = Settings{};
  // On first start the key is created empty and the defaults stand. Creating it matters, because
  // Save writes nothing while the key is absent.
  if (!store.KeyExists(kOptionKey)) {
    store.CreateKey(kOptionKey);
    return;
  }

  for (const Field& field : kFields) {
    auto value = store.Query(kOptionKey, field.name);
    if (!value) continue;
    if (auto* number = std::get_if<int32_t Settings::*>(&field.member)) {
      // A value stored with the wrong kind is skipped rather than converted, and the default
      // stays.
      if (value->kind == StoreValue::Kind::Number)
        this->*(*number) = static_cast<int32_t>(value->number);
      continue;
    }
    if (value->kind != StoreValue::Kind::Text) continue;
    std::string text = value->text;
    if (field.secret) {
      // The size rule applies to the password itself, not to its longer protected form.
      auto clear = secrets.Unprotect(text, field.name);
      // One password that cannot be opened costs only that field; the loop goes on with the
      // others. A password stored in clear comes through Unprotect unchanged and is sealed at the
      // next Save.
      if (!clear) {
        Trace("Settings: %s cannot be opened with this user's key; left empty", field.name);
        continue;
      }
      text = std::move(*clear);
    }
    // The longest text taken has 254 bytes: 254 + 1 is below 256, while 255 + 1 is not. A longer
    // one is dropped whole, not cut.
    if (text.size() + 1 >= kValueLimit) continue;
    this->*std::get<std::string Settings::*>(field.member) = std::move(text);
  }

  std::error_code ec;
  // With an error code exists() does not throw; it returns false, so a skin path that cannot be
  // examined also falls back to the default skin.
  if (skin_type == 1 && !std::filesystem::exists(skin_name, ec)) {
    skin_type = 0;
    skin_name = kDefaultSkin;
  }

  // A chosen proxy without an address or port is switched off, so after Load GetProxyCode returns
  // a host and a non-zero port whenever a proxy is in use. The address and login texts stay in the
  // record.
  if ((proxy_used == 1 && (proxy_addr.empty() || proxy_port == 0)) ||
      (proxy_used == 2 && (proxy_socks_addr.empty() || proxy_socks_port == 0)))
    proxy_used = 0;
}

bool Settings::Save(SettingsStore& store, SecretBox& secrets) const {
  // Without the key there is nothing to update, and that counts as success.
  if (!store.KeyExists(kOptionKey)) return true;
  {
    // The inner block ends the batch before Unsaved() is asked, so the result covers the finished
    // batch and not one still open.
    SettingsStore::Batch batch(store);
    SaveFields(store, secrets);
  }
  return !store.Unsaved();
}

void Settings::SaveFields(SettingsStore& store, SecretBox& secrets) const {
  for (const Field& field : kFields) {
    if (auto* number = std::get_if<int32_t Settings::*>(&field.member)) {
      // The store takes unsigned numbers: -1 goes out as 4294967295, and the cast in Load turns it
      // back into -1.
      store.SetNumber(kOptionKey, field.name, static_cast<uint32_t>(this->*(*number)));
      continue;
    }
    const std::string& text = this->*std::get<std::string Settings::*>(field.member);
    // An empty password is written as plain empty text. That needs no key, clears a previously
    // stored one, and loads again because Unprotect passes on values without the prefix.
    if (!field.secret || text.empty()) {
      store.SetText(kOptionKey, field.name, text);
      continue;
    }
    // Never fall back to writing a password in clear: without a key it is not saved.
    if (auto sealed = secrets.Protect(text, field.name))
      store.SetText(kOptionKey, field.name, *sealed);
    else
      Trace("Settings: no key to protect %s; not saved", field.name);
  }
}

// The code combines the kind of proxy with whether a login is sent: SOCKS gives 1 or 2, HTTP 3 or
// 4, the higher of each pair with a login. With no proxy chosen the default ProxyCode is returned.
ProxyCode Settings::GetProxyCode() const {
  ProxyCode p;
  if (proxy_used == 1) {
    p.host = proxy_addr;
    p.port = proxy_port;
    // The user name alone decides whether there is a login, so a password stored without one is
    // not passed on.
    if (proxy_username.empty()) {
      p.code = 3;
    } else {
      p.code = 4;
      p.user = proxy_username;
      p.password = proxy_password;
    }
  } else if (proxy_used == 2) {
    p.host = proxy_socks_addr;
    p.port = proxy_socks_port;
    if (proxy_socks_username.empty()) {
      p.code = 1;
    } else {
      p.code = 2;
      p.user = proxy_socks_username;
      p.password = proxy_socks_password;
    }
  }
  return p;
}

}  // namespace mirelune
