#include "platform/foundation/user_defaults.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <limits>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/foundation/app_group_container.h"

namespace ravo::foundation {
namespace {

namespace fs = std::filesystem;

// How long a statement waits for another connection's lock before the write is dropped or the
// read reads as absent. Far longer than any write of the system holds the file.
constexpr auto kBusyTimeout = std::chrono::seconds(10);

// Type tags of the `type` column: the value column alone cannot tell a boolean from an integer.
enum class ValueType : int { string = 0, real = 1, integer = 2, boolean = 3 };

struct ConnectionCloser {
  void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

bool isBusy(int code) { return (code & 0xff) == SQLITE_BUSY || (code & 0xff) == SQLITE_LOCKED; }

// Steps `statement` once. The busy handler already waits for ordinary locks; some busy results
// (a connection recovering the write-ahead log, a checkpoint in progress) skip it, so those are
// retried here until the same deadline.
int stepPatiently(sqlite3_stmt* statement) {
  const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
  for (;;) {
    int code = sqlite3_step(statement);
    if (!isBusy(code) || std::chrono::steady_clock::now() >= deadline) return code;
    sqlite3_reset(statement);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

bool executePatiently(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return false;
  }
  Statement statement(raw);
  int code;
  while ((code = stepPatiently(statement.get())) == SQLITE_ROW) {
  }
  return code == SQLITE_DONE;
}

Statement prepare(sqlite3* db, const char* sql) {
  sqlite3_stmt* raw = nullptr;
  if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &raw, nullptr) != SQLITE_OK) {
    sqlite3_finalize(raw);
    return nullptr;
  }
  return Statement(raw);
}

// Resets a cached statement when the operation that used it ends, whatever the path.
class StatementUse {
 public:
  explicit StatementUse(sqlite3_stmt* statement) : statement_(statement) {}
  ~StatementUse() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;

 private:
  sqlite3_stmt* statement_;
};

void bindText(sqlite3_stmt* statement, int index, std::string_view text) {
  sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::optional<DefaultsValue> columnValue(sqlite3_stmt* statement, int typeColumn, int valueColumn) {
  switch (static_cast<ValueType>(sqlite3_column_int(statement, typeColumn))) {
    case ValueType::string: {
      auto text = reinterpret_cast<const char*>(sqlite3_column_text(statement, valueColumn));
      return std::string(text ? text : "",
                         static_cast<std::size_t>(sqlite3_column_bytes(statement, valueColumn)));
    }
    case ValueType::real:
      // SQLite keeps a NaN as NULL.
      if (sqlite3_column_type(statement, valueColumn) == SQLITE_NULL) {
        return std::numeric_limits<double>::quiet_NaN();
      }
      return sqlite3_column_double(statement, valueColumn);
    case ValueType::integer:
      return static_cast<std::int64_t>(sqlite3_column_int64(statement, valueColumn));
    case ValueType::boolean:
      return sqlite3_column_int64(statement, valueColumn) != 0;
  }
  return std::nullopt;  // a row written by something else
}

// The registration domain: one per process, shared by every suite.
struct RegistrationDomain {
  std::mutex mutex;
  std::map<std::string, DefaultsValue, std::less<>> values;
};

RegistrationDomain& registrationDomain() {
  static auto* domain = new RegistrationDomain;  // outlives threads still reading at exit
  return *domain;
}

std::optional<DefaultsValue> registeredValue(std::string_view key) {
  RegistrationDomain& domain = registrationDomain();
  std::lock_guard lock(domain.mutex);
  auto found = domain.values.find(key);
  if (found == domain.values.end()) return std::nullopt;
  return found->second;
}

std::string_view trimmedLeft(std::string_view text) {
  std::size_t start = text.find_first_not_of(" \t\n\r\f\v");
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

// The leading integer of a string, as the platform's string-to-integer reads it: "12abc" is 12.
std::int64_t leadingInteger(std::string_view text) {
  text = trimmedLeft(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    return text.front() == '-' ? std::numeric_limits<std::int64_t>::min()
                               : std::numeric_limits<std::int64_t>::max();
  }
  return error == std::errc() ? value : 0;
}

double leadingDecimal(std::string_view text) {
  text = trimmedLeft(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() ? value : 0;
}

bool equalsIgnoringCase(std::string_view text, std::string_view lowercase) {
  if (text.size() != lowercase.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lowercase[i]) return false;
  }
  return true;
}

std::int64_t saturatingInteger(double value) {
  if (std::isnan(value)) return 0;
  if (value >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(value);
}

std::string shortestText(double value) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return error == std::errc() ? std::string(buffer, end) : std::string();
}

struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> identityOf(const fs::path& file) {
  struct stat info {};
  if (::stat(file.c_str(), &info) != 0) return std::nullopt;
  return FileIdentity{info.st_dev, info.st_ino};
}

// Creates the database file as 0600 before SQLite opens it; SQLite gives its -wal and -shm
// files the mode of the database file.
bool createPrivateFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

class UserDefaults::Store {
 public:
  // The store in `file`, or ":memory:"; none when it cannot be opened or is no defaults database.
  static std::shared_ptr<Store> open(const std::string& file) {
    sqlite3* raw = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(file.c_str(), &raw, flags, nullptr) != SQLITE_OK) {
      sqlite3_close_v2(raw);
      return nullptr;
    }
    Connection db(raw);  // guarded by the store's own mutex
    sqlite3_busy_timeout(db.get(),
                         static_cast<int>(std::chrono::milliseconds(kBusyTimeout).count()));
    sqlite3_extended_result_codes(db.get(), 1);
    // A file that is not a database fails here, on its first read.
    if (!executePatiently(db.get(), "PRAGMA journal_mode=WAL") ||
        !executePatiently(db.get(), "PRAGMA synchronous=NORMAL") ||
        !executePatiently(db.get(),
                          "CREATE TABLE IF NOT EXISTS defaults ("
                          "key TEXT PRIMARY KEY NOT NULL, type INTEGER NOT NULL, value)")) {
      return nullptr;
    }
    auto store = std::shared_ptr<Store>(new Store(std::move(db)));
    if (!store->prepareStatements()) return nullptr;
    return store;
  }

  std::optional<DefaultsValue> read(std::string_view key) {
    std::lock_guard lock(mutex_);
    StatementUse use(select_.get());
    bindText(select_.get(), 1, key);
    if (stepPatiently(select_.get()) != SQLITE_ROW) return std::nullopt;
    return columnValue(select_.get(), 0, 1);
  }

  std::map<std::string, DefaultsValue> readAll() {
    std::lock_guard lock(mutex_);
    StatementUse use(selectAll_.get());
    std::map<std::string, DefaultsValue> values;
    int code;
    while ((code = stepPatiently(selectAll_.get())) == SQLITE_ROW) {
      auto key = reinterpret_cast<const char*>(sqlite3_column_text(selectAll_.get(), 0));
      if (auto value = columnValue(selectAll_.get(), 1, 2); key && value) {
        values.emplace(key, std::move(*value));
      }
    }
    return values;
  }

  void write(std::string_view key, const DefaultsValue& value) {
    std::lock_guard lock(mutex_);
    sqlite3_stmt* statement = upsert_.get();
    StatementUse use(statement);
    bindText(statement, 1, key);
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::string>) {
            sqlite3_bind_int(statement, 2, static_cast<int>(ValueType::string));
            bindText(statement, 3, v);
          } else if constexpr (std::is_same_v<T, double>) {
            sqlite3_bind_int(statement, 2, static_cast<int>(ValueType::real));
            sqlite3_bind_double(statement, 3, v);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            sqlite3_bind_int(statement, 2, static_cast<int>(ValueType::integer));
            sqlite3_bind_int64(statement, 3, v);
          } else {
            sqlite3_bind_int(statement, 2, static_cast<int>(ValueType::boolean));
            sqlite3_bind_int(statement, 3, v ? 1 : 0);
          }
        },
        value);
    stepPatiently(statement);  // a failed write is dropped
  }

  void remove(std::string_view key) {
    std::lock_guard lock(mutex_);
    StatementUse use(delete_.get());
    bindText(delete_.get(), 1, key);
    stepPatiently(delete_.get());
  }

  // The file this connection opened, to notice when it has been replaced or removed.
  std::optional<FileIdentity> identity;

 private:
  explicit Store(Connection db) : db_(std::move(db)) {}

  bool prepareStatements() {
    select_ = prepare(db_.get(), "SELECT type, value FROM defaults WHERE key = ?1");
    selectAll_ = prepare(db_.get(), "SELECT key, type, value FROM defaults ORDER BY key");
    upsert_ =
        prepare(db_.get(),
                "INSERT INTO defaults (key, type, value) VALUES (?1, ?2, ?3) "
                "ON CONFLICT (key) DO UPDATE SET type = excluded.type, value = excluded.value");
    delete_ = prepare(db_.get(), "DELETE FROM defaults WHERE key = ?1");
    return select_ && selectAll_ && upsert_ && delete_;
  }

  std::mutex mutex_;
  // Declared before the statements so that they are finalised first.
  Connection db_;
  Statement select_, selectAll_, upsert_, delete_;
};

namespace {

// How long a suite's file is taken to be the one its shared connection has open. Opening a
// suite is then no more than a lookup, and a file removed or replaced behind the process's back
// still gets a fresh connection soon after. Values are never cached: every read asks the file.
constexpr auto kFileRecheckInterval = std::chrono::seconds(1);

// One shared connection per database file in this process.
struct StoreRegistry {
  struct Entry {
    fs::path file;
    std::shared_ptr<UserDefaults::Store> store;
    std::chrono::steady_clock::time_point checkedAt;
  };
  std::mutex mutex;
  std::unordered_map<std::string, Entry> entries;
};

StoreRegistry& storeRegistry() {
  static auto* registry = new StoreRegistry;  // outlives threads still writing at exit
  return *registry;
}

// The shared store registered under `place` (a device root and a suite). `locateFile` finds the
// database file, creating its folder; the file is created 0600 and opened on first use, and
// opened again when it has been replaced or removed since.
template <typename LocateFile>
std::shared_ptr<UserDefaults::Store> sharedStore(const std::string& place, LocateFile locateFile) {
  StoreRegistry& registry = storeRegistry();
  std::lock_guard lock(registry.mutex);
  const auto now = std::chrono::steady_clock::now();
  auto found = registry.entries.find(place);
  if (found != registry.entries.end() && now - found->second.checkedAt < kFileRecheckInterval) {
    return found->second.store;
  }
  std::optional<fs::path> file = locateFile();
  if (!file) return nullptr;
  std::optional<FileIdentity> identity = identityOf(*file);
  if (found != registry.entries.end() && identity && found->second.file == *file &&
      found->second.store->identity == identity) {
    found->second.checkedAt = now;
    return found->second.store;
  }
  if (!identity) {
    std::error_code error;
    fs::create_directories(file->parent_path(), error);
    if (!createPrivateFile(*file) || !(identity = identityOf(*file))) return nullptr;
  }
  auto store = UserDefaults::Store::open(file->string());
  if (!store) return nullptr;
  store->identity = identity;
  registry.entries.insert_or_assign(place, StoreRegistry::Entry{*file, store, now});
  return store;
}

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::suite(std::string_view suiteName) {
  std::string place = deviceRoot().string();
  place.append("\nsuite ").append(suiteName);
  auto store = sharedStore(place, [&]() -> std::optional<fs::path> {
    std::optional<fs::path> container = appGroupContainerPath(suiteName);
    if (!container) return std::nullopt;
    return *container / "Library/Preferences" / (std::string(suiteName) + ".sqlite");
  });
  if (!store) return nullptr;
  return std::shared_ptr<UserDefaults>(new UserDefaults(std::move(store)));
}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  auto store = sharedStore(deviceRoot().string() + "\nstandard", []() -> std::optional<fs::path> {
    std::optional<fs::path> folder = processDataPath();
    if (!folder) return std::nullopt;
    return *folder / "Library/Preferences/standard.sqlite";
  });
  if (!store) {
    static std::mutex mutex;
    static std::shared_ptr<Store>* memory = nullptr;
    std::lock_guard lock(mutex);
    if (!memory) memory = new std::shared_ptr<Store>(Store::open(":memory:"));
    store = *memory;
  }
  return std::shared_ptr<UserDefaults>(new UserDefaults(std::move(store)));
}

UserDefaults::UserDefaults(std::shared_ptr<Store> store) : store_(std::move(store)) {}
UserDefaults::~UserDefaults() = default;

std::optional<DefaultsValue> UserDefaults::objectForKey(std::string_view key) const {
  if (auto stored = store_->read(key)) return stored;
  return registeredValue(key);
}

std::optional<std::string> UserDefaults::stringForKey(std::string_view key) const {
  std::optional<DefaultsValue> value = objectForKey(key);
  if (!value) return std::nullopt;
  return std::visit(
      [](const auto& v) -> std::optional<std::string> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, double>) {
          return shortestText(v);
        } else if constexpr (std::is_same_v<T, std::int64_t>) {
          return std::to_string(v);
        } else {
          return std::string(v ? "1" : "0");  // a boolean is a number whose text is 1 or 0
        }
      },
      *value);
}

bool UserDefaults::boolForKey(std::string_view key) const {
  std::optional<DefaultsValue> value = objectForKey(key);
  if (!value) return false;
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return equalsIgnoringCase(v, "yes") || equalsIgnoringCase(v, "true") ||
                 leadingInteger(v) != 0;
        } else {
          return v != 0;
        }
      },
      *value);
}

double UserDefaults::doubleForKey(std::string_view key) const {
  std::optional<DefaultsValue> value = objectForKey(key);
  if (!value) return 0;
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return leadingDecimal(v);
        } else {
          return static_cast<double>(v);
        }
      },
      *value);
}

std::int64_t UserDefaults::integerForKey(std::string_view key) const {
  std::optional<DefaultsValue> value = objectForKey(key);
  if (!value) return 0;
  return std::visit(
      [](const auto& v) -> std::int64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return leadingInteger(v);
        } else if constexpr (std::is_same_v<T, double>) {
          return saturatingInteger(v);
        } else {
          return static_cast<std::int64_t>(v);
        }
      },
      *value);
}

std::map<std::string, DefaultsValue> UserDefaults::dictionaryRepresentation() const {
  return store_->readAll();
}

void UserDefaults::setObject(const std::optional<DefaultsValue>& value, std::string_view key) {
  if (value) {
    store_->write(key, *value);
  } else {
    store_->remove(key);
  }
}

void UserDefaults::setString(std::string_view value, std::string_view key) {
  store_->write(key, std::string(value));
}
void UserDefaults::setBool(bool value, std::string_view key) { store_->write(key, value); }
void UserDefaults::setDouble(double value, std::string_view key) { store_->write(key, value); }
void UserDefaults::setInteger(std::int64_t value, std::string_view key) {
  store_->write(key, value);
}
void UserDefaults::removeObject(std::string_view key) { store_->remove(key); }

void UserDefaults::registerDefaults(const std::map<std::string, DefaultsValue>& defaults) {
  RegistrationDomain& domain = registrationDomain();
  std::lock_guard lock(domain.mutex);
  for (const auto& [key, value] : defaults) domain.values.insert_or_assign(key, value);
}

}  // namespace ravo::foundation
