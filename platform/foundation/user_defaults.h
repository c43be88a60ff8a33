// User defaults: a typed key-value store per suite, backed by one SQLite file.
//
// Every UserDefaults object is cheap; objects of one process may share a connection, and a
// read always sees the latest committed write of any process. Failures never throw: a suite
// that cannot be opened gives no object, and a write that fails is dropped (as on the phone).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace ravo::foundation {

// A stored value keeps its type.
using DefaultsValue = std::variant<std::string, double, std::int64_t, bool>;

class UserDefaults {
 public:
  // The suite stored in the app-group container named `suiteName`; none when the container or
  // its database cannot be used.
  static std::shared_ptr<UserDefaults> suite(std::string_view suiteName);
  // The process's own defaults, outside every container. Never none: when the file cannot be
  // used, the process gets a store of its own in memory.
  static std::shared_ptr<UserDefaults> standard();

  ~UserDefaults();
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // Reads. A key absent from the store falls back to the process's registration domain.
  std::optional<DefaultsValue> objectForKey(std::string_view key) const;
  // A string as stored, or a number's text; none otherwise.
  std::optional<std::string> stringForKey(std::string_view key) const;
  // Numbers: non-zero; strings: "YES"/"yes"/"true"/"1"... as the platform reads them; else false.
  bool boolForKey(std::string_view key) const;
  // Numbers and booleans as numbers, strings parsed as decimals; 0 otherwise.
  double doubleForKey(std::string_view key) const;
  std::int64_t integerForKey(std::string_view key) const;
  // Every stored key with its value (not the registration domain).
  std::map<std::string, DefaultsValue> dictionaryRepresentation() const;

  // Writes. `setObject` with none removes the key.
  void setObject(const std::optional<DefaultsValue>& value, std::string_view key);
  void setString(std::string_view value, std::string_view key);
  void setBool(bool value, std::string_view key);
  void setDouble(double value, std::string_view key);
  void setInteger(std::int64_t value, std::string_view key);
  void removeObject(std::string_view key);

  // Registration domain of this process: answers reads of absent keys, is never stored and
  // never seen by another process.
  void registerDefaults(const std::map<std::string, DefaultsValue>& defaults);

  class Store;  // the SQLite file behind a suite

 private:
  explicit UserDefaults(std::shared_ptr<Store> store);
  std::shared_ptr<Store> store_;
};

}  // namespace ravo::foundation
