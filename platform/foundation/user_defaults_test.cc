#include "platform/foundation/user_defaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <limits>
#include <thread>

#include "platform/foundation/app_group_container.h"
#include "platform/foundation/testing/temporary_device.h"

namespace ravo::foundation {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::Pair;

constexpr std::string_view kSuite = "group.test.defaults";

// A fresh DEVICE_ROOT per test.
class UserDefaultsTest : public ::testing::Test {
 protected:
  fs::path databaseFile() const {
    return root_ / "containers" / std::string(kSuite) / "Library/Preferences" /
           (std::string(kSuite) + ".sqlite");
  }

  std::shared_ptr<UserDefaults> openSuite() {
    auto defaults = UserDefaults::suite(kSuite);
    EXPECT_NE(defaults, nullptr);
    return defaults;
  }

  ravo::testing::TemporaryDevice device_{"ravo-defaults"};
  const fs::path root_ = device_.root();
};

// Another connection to the same file, as another process holds it.
class OtherHandle {
 public:
  explicit OtherHandle(const fs::path& file) {
    EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
    sqlite3_busy_timeout(db_, 10000);
  }
  ~OtherHandle() { sqlite3_close(db_); }

  int execute(const std::string& sql) {
    return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
  }

  std::string firstText(const std::string& sql) {
    sqlite3_stmt* statement = nullptr;
    std::string text;
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
      text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    return text;
  }

 private:
  sqlite3* db_ = nullptr;
};

TEST_F(UserDefaultsTest, ValuesKeepTheirType) {
  auto defaults = openSuite();
  ASSERT_TRUE(defaults);
  const std::string hostileKey = "k'); DROP TABLE defaults; --";
  defaults->setString("配達 ¥1,200", "string");
  defaults->setString("", "empty");
  defaults->setDouble(0.1, "double");
  defaults->setDouble(3.0, "whole double");
  defaults->setInteger(std::numeric_limits<std::int64_t>::min(), "integer");
  defaults->setBool(true, "bool");
  defaults->setObject(DefaultsValue(std::string("v")), hostileKey);

  // A fresh object reads what the file holds.
  auto reopened = openSuite();
  EXPECT_EQ(reopened->objectForKey("string"), DefaultsValue(std::string("配達 ¥1,200")));
  EXPECT_EQ(reopened->objectForKey("empty"), DefaultsValue(std::string()));
  EXPECT_EQ(reopened->objectForKey("double"), DefaultsValue(0.1));
  EXPECT_EQ(reopened->objectForKey("whole double"), DefaultsValue(3.0));
  EXPECT_EQ(reopened->objectForKey("integer"),
            DefaultsValue(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(reopened->objectForKey("bool"), DefaultsValue(true));
  EXPECT_EQ(reopened->objectForKey(hostileKey), DefaultsValue(std::string("v")));
  EXPECT_EQ(reopened->objectForKey("absent"), std::nullopt);
  EXPECT_EQ(reopened->dictionaryRepresentation().size(), 7u);

  // Non-finite doubles survive too (SQLite keeps a NaN as NULL).
  defaults->setDouble(std::numeric_limits<double>::infinity(), "inf");
  defaults->setDouble(std::nan(""), "nan");
  EXPECT_EQ(reopened->doubleForKey("inf"), std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(reopened->doubleForKey("nan")));
}

TEST_F(UserDefaultsTest, ReadsConvertBetweenTypes) {
  struct Case {
    DefaultsValue stored;
    std::optional<std::string> string;
    bool boolean;
    double number;
    std::int64_t integer;
  };
  const Case cases[] = {
      {std::string("YES"), "YES", true, 0, 0},
      {std::string("yes"), "yes", true, 0, 0},
      {std::string("True"), "True", true, 0, 0},
      {std::string("1"), "1", true, 1, 1},
      {std::string(" 12abc"), " 12abc", true, 12, 12},
      {std::string("-2.75"), "-2.75", true, -2.75, -2},
      {std::string("NO"), "NO", false, 0, 0},
      {std::string("false"), "false", false, 0, 0},
      {std::string("0"), "0", false, 0, 0},
      {std::string(""), "", false, 0, 0},
      {std::string("0.5"), "0.5", false, 0.5, 0},
      {1.5, "1.5", true, 1.5, 1},
      {0.5, "0.5", true, 0.5, 0},
      {0.0, "0", false, 0, 0},
      {-0.1, "-0.1", true, -0.1, 0},
      {1e300, "1e+300", true, 1e300, std::numeric_limits<std::int64_t>::max()},
      {std::int64_t{42}, "42", true, 42, 42},
      {std::int64_t{0}, "0", false, 0, 0},
      {true, "1", true, 1, 1},
      {false, "0", false, 0, 0},
  };
  auto defaults = openSuite();
  ASSERT_TRUE(defaults);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.stored));
    defaults->setObject(c.stored, "key");
    EXPECT_EQ(defaults->stringForKey("key"), c.string);
    EXPECT_EQ(defaults->boolForKey("key"), c.boolean);
    EXPECT_DOUBLE_EQ(defaults->doubleForKey("key"), c.number);
    EXPECT_EQ(defaults->integerForKey("key"), c.integer);
  }
  defaults->removeObject("key");
  EXPECT_EQ(defaults->stringForKey("key"), std::nullopt);
  EXPECT_FALSE(defaults->boolForKey("key"));
  EXPECT_EQ(defaults->doubleForKey("key"), 0);
  EXPECT_EQ(defaults->integerForKey("key"), 0);
}

TEST_F(UserDefaultsTest, RemovingAndSettingNoneDeleteTheKey) {
  auto defaults = openSuite();
  ASSERT_TRUE(defaults);
  defaults->setString("a", "one");
  defaults->setString("b", "two");
  defaults->removeObject("one");
  defaults->setObject(std::nullopt, "two");
  defaults->removeObject("never written");
  EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
}

TEST_F(UserDefaultsTest, RegistrationDomainAnswersOnlyAbsentKeysAndIsNeverStored) {
  auto defaults = openSuite();
  ASSERT_TRUE(defaults);
  defaults->registerDefaults({{"reg.status", std::string("idle")}, {"reg.enabled", false}});
  defaults->registerDefaults({{"reg.foreground", true}});  // merges with what is registered
  defaults->setString("running", "reg.status");

  // Every object of the process sees it, whatever the suite.
  auto other = UserDefaults::suite("group.test.other");
  ASSERT_TRUE(other);
  EXPECT_EQ(other->stringForKey("reg.status"), "idle");
  EXPECT_TRUE(other->boolForKey("reg.foreground"));
  EXPECT_EQ(openSuite()->stringForKey("reg.status"), "running");
  EXPECT_EQ(openSuite()->objectForKey("reg.enabled"), DefaultsValue(false));

  defaults->removeObject("reg.status");
  EXPECT_EQ(defaults->stringForKey("reg.status"), "idle");
  EXPECT_TRUE(defaults->dictionaryRepresentation().empty());
  OtherHandle file(databaseFile());
  EXPECT_EQ(file.firstText("SELECT count(*) FROM defaults"), "0");
}

TEST_F(UserDefaultsTest, FileLivesInTheContainerAsAPrivateWalDatabase) {
  auto defaults = openSuite();
  ASSERT_TRUE(defaults);
  defaults->setBool(true, "analysis.enabled");

  ASSERT_TRUE(fs::exists(databaseFile()));
  struct stat info {};
  ASSERT_EQ(stat(databaseFile().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(databaseFile().string().append("-wal").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(databaseFile().parent_path().parent_path().parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  OtherHandle file(databaseFile());
  EXPECT_EQ(file.firstText("PRAGMA journal_mode"), "wal");
}

TEST_F(UserDefaultsTest, ReadsSeeTheOtherHandlesLatestCommittedWrite) {
  auto defaults = openSuite();
  ASSERT_TRUE(defaults);
  EXPECT_FALSE(defaults->boolForKey("analysis.enabled"));

  // Written as `app` writes it, through a connection of its own.
  OtherHandle app(databaseFile());
  const std::string upsert =
      "INSERT INTO defaults (key, type, value) VALUES ('analysis.enabled', 3, %d) "
      "ON CONFLICT (key) DO UPDATE SET type = excluded.type, value = excluded.value";
  for (int round = 0; round < 3; ++round) {
    char sql[256];
    std::snprintf(sql, sizeof sql, upsert.c_str(), 1);
    ASSERT_EQ(app.execute(sql), SQLITE_OK);
    EXPECT_TRUE(defaults->boolForKey("analysis.enabled"));
    std::snprintf(sql, sizeof sql, upsert.c_str(), 0);
    ASSERT_EQ(app.execute(sql), SQLITE_OK);
    EXPECT_FALSE(defaults->boolForKey("analysis.enabled"));
  }

  // And the other way round.
  defaults->setString("running", "analysis.status");
  EXPECT_EQ(app.firstText("SELECT value FROM defaults WHERE key = 'analysis.status'"), "running");
}

TEST_F(UserDefaultsTest, AWriterHoldingTheFileMakesOthersWaitNotFail) {
  auto defaults = openSuite();
  ASSERT_TRUE(defaults);
  defaults->setString("before", "analysis.status");

  OtherHandle app(databaseFile());
  ASSERT_EQ(app.execute("BEGIN IMMEDIATE"), SQLITE_OK);
  ASSERT_EQ(app.execute("INSERT INTO defaults VALUES ('analysis.enabled', 3, 1)"), SQLITE_OK);

  // While the transaction is open, a read sees the last committed value...
  EXPECT_EQ(defaults->stringForKey("analysis.status"), "before");
  EXPECT_FALSE(defaults->boolForKey("analysis.enabled"));
  // ...and a write waits for the commit.
  auto writer = std::async(std::launch::async, [&] {
    UserDefaults::suite(kSuite)->setString("running", "analysis.status");
  });
  EXPECT_EQ(writer.wait_for(300ms), std::future_status::timeout);
  ASSERT_EQ(app.execute("COMMIT"), SQLITE_OK);
  ASSERT_EQ(writer.wait_for(30s), std::future_status::ready);

  EXPECT_EQ(defaults->stringForKey("analysis.status"), "running");
  EXPECT_TRUE(defaults->boolForKey("analysis.enabled"));
}

TEST_F(UserDefaultsTest, SuitesThatCannotBeOpenedGiveNone) {
  UserDefaults::standard()->setString("standard", "k");
  EXPECT_EQ(UserDefaults::suite(""), nullptr);
  EXPECT_EQ(UserDefaults::suite(".."), nullptr);
  EXPECT_EQ(UserDefaults::suite("group/../../escape"), nullptr);

  // A file that is not a database.
  fs::create_directories(databaseFile().parent_path());
  std::ofstream(databaseFile()) << std::string(8192, 'x');
  EXPECT_EQ(UserDefaults::suite(kSuite), nullptr);

  // A database whose table is not a defaults table.
  fs::remove(databaseFile());
  {
    OtherHandle other(databaseFile());
    ASSERT_EQ(other.execute("CREATE TABLE defaults (name TEXT)"), SQLITE_OK);
  }
  EXPECT_EQ(UserDefaults::suite(kSuite), nullptr);

  // A device root that is not a folder.
  std::ofstream(root_ / "not-a-folder") << "x";
  setenv("DEVICE_ROOT", (root_ / "not-a-folder").c_str(), 1);
  EXPECT_EQ(UserDefaults::suite(kSuite), nullptr);
}

TEST_F(UserDefaultsTest, AReplacedFileIsReopened) {
  openSuite()->setString("old", "k");
  fs::remove_all(root_ / "containers");
  // Opening a suite looks at its file again once a second.
  std::this_thread::sleep_for(1100ms);
  auto defaults = openSuite();
  ASSERT_TRUE(defaults);
  EXPECT_EQ(defaults->objectForKey("k"), std::nullopt);
  defaults->setString("new", "k");
  OtherHandle file(databaseFile());
  EXPECT_EQ(file.firstText("SELECT value FROM defaults WHERE key = 'k'"), "new");
}

TEST_F(UserDefaultsTest, StandardDefaultsLiveOutsideTheContainer) {
  auto standard = UserDefaults::standard();
  ASSERT_TRUE(standard);
  standard->setString("mine", "standard.key");
  EXPECT_EQ(UserDefaults::standard()->stringForKey("standard.key"), "mine");
  EXPECT_EQ(openSuite()->objectForKey("standard.key"), std::nullopt);
  EXPECT_TRUE(fs::exists(root_ / "apps/foundation_tests/Library/Preferences/standard.sqlite"));

  // With no usable device root the process still has defaults of its own, in memory.
  std::ofstream(root_ / "not-a-folder") << "x";
  setenv("DEVICE_ROOT", (root_ / "not-a-folder").c_str(), 1);
  auto memory = UserDefaults::standard();
  ASSERT_TRUE(memory);
  memory->setInteger(5, "standard.key");
  EXPECT_EQ(UserDefaults::standard()->integerForKey("standard.key"), 5);
}

}  // namespace
}  // namespace ravo::foundation
