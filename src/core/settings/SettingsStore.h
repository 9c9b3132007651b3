// The per-user store: keys holding named values of two kinds (32-bit number, text), kept in one
// file under the per-user directory and rewritten atomically on every change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace mirelune {

struct StoreValue {
  enum class Kind { Number, Text };
  Kind kind = Kind::Number;
  uint32_t number = 0;
  std::string text;

  static StoreValue Number(uint32_t n) { return {Kind::Number, n, {}}; }
  static StoreValue Text(std::string t) { return {Kind::Text, 0, std::move(t)}; }
  // Size as the stored data counts it: 4 for a number, the text with its terminator.
  size_t StoredSize() const { return kind == Kind::Number ? 4 : text.size() + 1; }
  bool operator==(const StoreValue&) const = default;
};

class SettingsStore {
 public:
  // Opens the store kept in `file` (missing or unreadable: an empty store).
  explicit SettingsStore(std::filesystem::path file);

  // The store file of the per-user directory.
  static std::filesystem::path DefaultFile();

  bool KeyExists(std::string_view key) const;
  // Creates the key (and nothing else); true when it exists afterwards. An empty key, or one
  // holding a line feed, cannot be stored.
  bool CreateKey(std::string_view key);
  bool DeleteKey(std::string_view key);

  // Values of an existing key; setting a value on a missing key fails, as opening it would.
  std::optional<StoreValue> Query(std::string_view key, std::string_view name) const;
  bool Set(std::string_view key, std::string_view name, StoreValue value);
  bool SetNumber(std::string_view key, std::string_view name, uint32_t value) {
    return Set(key, name, StoreValue::Number(value));
  }
  bool SetText(std::string_view key, std::string_view name, std::string_view value) {
    return Set(key, name, StoreValue::Text(std::string(value)));
  }
  bool DeleteValue(std::string_view key, std::string_view name);

  // Groups many changes into one rewrite of the file; the file is written when the last batch ends.
  class Batch {
   public:
    explicit Batch(SettingsStore& store) : store_(store) { ++store_.batchDepth_; }
    ~Batch() {
      if (--store_.batchDepth_ == 0 && store_.dirty_) store_.Flush();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    SettingsStore& store_;
  };

  // Writes the file now; false when it could not be written (the old file stays).
  bool Flush();
  // Changes that are not in the file yet (its last write failed, or a batch is open).
  bool Unsaved() const { return dirty_; }
  const std::filesystem::path& File() const { return file_; }

  // The text form of the store, and its parser (exposed for tests).
  std::string Serialize() const;
  bool Parse(std::string_view text);

 private:
  struct NoCaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using Values = std::map<std::string, StoreValue, NoCaseLess>;

  bool Changed();

  std::filesystem::path file_;
  std::map<std::string, Values, NoCaseLess> keys_;
  int batchDepth_ = 0;
  bool dirty_ = false;
};

}  // namespace mirelune
