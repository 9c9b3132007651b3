// The options record: proxy, time-outs, thread counts, upload limit, library columns and skin,
// loaded from the Option key of the per-user store and written back in full.
#pragma once

#include <cstdint>
#include <string>

namespace mirelune {

class SettingsStore;
class SecretBox;

// The proxy choice as the socket layer understands it.
struct ProxyCode {
  int code = 0;  // 0 none, 1 SOCKS, 2 SOCKS with login, 3 HTTP, 4 HTTP with login
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
  bool operator==(const ProxyCode&) const = default;
};

struct Settings {
  static constexpr const char* kOptionKey = "Software\\Mirelune\\Option";
  static constexpr const char* kDefaultSkin = "SKINMAGIC_DEFAULT";

  int32_t proxy_used = 0;
  std::string proxy_addr;
  int32_t proxy_port = 80;
  std::string proxy_username;
  std::string proxy_password;
  std::string proxy_socks_addr;
  int32_t proxy_socks_port = 1080;
  std::string proxy_socks_username;
  std::string proxy_socks_password;
  int32_t timeout = 3000;
  int32_t timeout_web = 30000;
  int32_t threads = 5;
  int32_t threads_download = 5;
  int32_t maximum_upload = 5;
  int32_t showlog = 0;
  std::string exception_lansharedriver;
  std::string exception_lanftp;
  std::string include_lanftp;
  int32_t library_show_date = 1;
  int32_t library_show_size = 1;
  int32_t library_show_type = 1;
  int32_t skin_type = 0;
  std::string skin_name = kDefaultSkin;
  // The maker's site: the upgrade check's home server and the host of the download address a
  // recommendation mail carries ("http://host[:port]"; empty: no check, no address).
  std::string home_server;
  // The mail server of the recommendation mail and its account (no defaults).
  std::string mail_server;
  int32_t mail_port = 25;
  std::string mail_username;
  std::string mail_password;
  // The Web tab's favorites: a folder of ".url" files (empty: "Favorites" in the per-user
  // directory).
  std::string favorites_folder;
  // The video output: "auto" picks the GPU one where OpenGL runs on hardware and plain X11
  // elsewhere; "gpu" or "x11" insist on one.
  std::string video_output = "auto";
  // The web source of a search: five site rows "host[:port]:path template:mode" (the keyword
  // goes where the template has "%s"; mode 1: result pages link to download pages). A row with
  // an empty host is skipped, so nothing is contacted until a host is set.
  std::string search_site1 = ":/index.asp?ref=&page=results&resize=&s=%s&zoektype=or:0";
  std::string search_site2 = ":/searchmp3.php?word=%s&tomsearch==mp3:0";
  std::string search_site3 = ":/m?tn=baidump3&ct=134217728&rn=&word=%s&lm=0:0";
  std::string search_site4 = ":/cgi-bin/sohump3.cgi?word=%s:0";
  std::string search_site5 = ":/search/search.asp?key=%s&fmp3=1:1";
  // The embedded web server: off while web_root is empty. It listens on 127.0.0.1 unless
  // web_all_interfaces is 1; CGI children are killed after web_cgi_time_limit seconds. A
  // request's header block must have come web_request_timeout seconds after its first byte.
  std::string web_root;
  int32_t web_port = 8080;
  int32_t web_all_interfaces = 0;
  int32_t web_cgi_time_limit = 30;
  int32_t web_request_timeout = 10;
  std::string web_perl = "/usr/bin/perl";
  std::string web_python = "/usr/bin/python3";
  std::string web_php = "/usr/bin/php-cgi";
  // BitTorrent: the one listening port of every torrent (0: any free one), and how long a
  // finished torrent seeds: until it has uploaded bt_seed_ratio / 100 times its length or
  // bt_seed_hours have passed since it finished; 0 for either stops it at once.
  int32_t bt_port = 6881;
  int32_t bt_seed_ratio = 100;
  int32_t bt_seed_hours = 24;
  // Encryption of peer connections: "prefer" (encrypted first, plaintext when the peer
  // refuses), "require" (encrypted only) or "off" (plaintext only).
  std::string bt_encryption = "prefer";
  // The DHT (trackerless peers for torrents that are not private): on when 1, on UDP dht_port
  // (0: any free port), first contacts from dht_bootstrap ("host:port,host:port").
  int32_t dht_enabled = 1;
  int32_t dht_port = 6881;
  std::string dht_bootstrap;
  // A multi-file torrent's files go into a folder named after the torrent when 1, straight into
  // the download directory when 0.
  int32_t bt_torrent_folder = 1;
  // The remote control (HTTP on rpc_bind:rpc_port): off while rpc_enabled is 0. Only clients
  // whose address is on rpc_whitelist ("127.0.0.1,192.168.1.*") are served; with rpc_username
  // set, a request must log in with it and rpc_password (stored protected).
  int32_t rpc_enabled = 0;
  int32_t rpc_port = 9091;
  std::string rpc_bind = "127.0.0.1";
  std::string rpc_username;
  std::string rpc_password;
  std::string rpc_whitelist = "127.0.0.1";

  // Defaults, then every value found in the store; a missing key is created. Never fails.
  void Load(SettingsStore& store, SecretBox& secrets);
  // Writes every field to the Option key (skipped when the key cannot be opened). Passwords are
  // written protected. False when the store file could not be written (a full disk, a folder
  // not writable): the values then stay unsaved in the store, and the next save tries again.
  bool Save(SettingsStore& store, SecretBox& secrets) const;

  ProxyCode GetProxyCode() const;

  bool operator==(const Settings&) const = default;

 private:
  void SaveFields(SettingsStore& store, SecretBox& secrets) const;
};

}  // namespace mirelune
