/*
 * Reads, writes and deletes keys in a UserDefaults suite from command-line arguments. Options come
 * first, then read, write or delete with their operands, and all of them are checked before the
 * suite is opened, so a wrong usage returns 2 without touching the store. read either lists every
 * key as "key = value", quoting text that is not plain, or prints one value; write parses its
 * typed value first. A suite that cannot be opened gives status 1, with a reason worked out from
 * the folders on the way to its container. Each write or delete is read back, so a change the
 * store dropped is reported.
 */
#include "tools/defaults/defaults_command.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/foundation/app_group_container.h"
#include "platform/foundation/user_defaults.h"

namespace ravo::tools {
namespace {

using foundation::DefaultsValue;
using foundation::UserDefaults;

constexpr std::string_view kUsage =
    "usage: defaults [--suite NAME] read [KEY]\n"
    "       defaults [--suite NAME] write KEY -string VALUE | -bool true|false | -float NUMBER"
    " | -int NUMBER\n"
    "       defaults [--suite NAME] delete KEY\n"
    "  read without a KEY lists every key; --suite names the app group (default "
    "group.me.tavrin.ravo.onesignal)\n";

// The status for every usage error, distinct from 1 for a failure at run time.
constexpr int kWrongUsage = 2;

// True for text that a listing shows as it stands: letters, digits and _$+/:.- only, as
// property lists write unquoted strings.
bool plainText(std::string_view text) {
  // Empty text is never plain, so an empty key or value is listed as "".
  if (text.empty()) return false;
  for (char c : text) {
    const bool alphanumeric =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    // Only these seven punctuation characters pass besides ASCII letters and digits; a space or
    // any byte from 0x80 up makes the text quoted.
    if (!alphanumeric && std::string_view("_$+/:.-").find(c) == std::string_view::npos) {
      return false;
    }
  }
  return true;
}

// Text in double quotes, with backslashes, quotes and control characters escaped (a line
// break as \n), unless it is plain; other characters are kept as they are.
std::string quotedIfNeeded(std::string_view text) {
  if (plainText(text)) return std::string(text);
  std::string quoted = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        // Other control characters and DEL become \U with four hex digits, e.g. byte 0x01 becomes
        // \U0001; bytes from 0x80 up pass unchanged.
        if (c < 0x20 || c == 0x7f) {
          char escape[8];
          std::snprintf(escape, sizeof escape, "\\U%04x", c);
          quoted += escape;
        } else {
          quoted += static_cast<char>(c);
        }
    }
  }
  return quoted + "\"";
}

// Numbers as the shortest text that reads back as the same value; booleans as true/false.
std::string printable(const DefaultsValue& value) {
  // Strings come back unquoted; the listing quotes them itself, while reading one key prints them
  // raw.
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::string>) {
          return v;
        } else if constexpr (std::is_same_v<T, bool>) {
          return v ? "true" : "false";
        } else {
          char buffer[64];
          // to_chars without a format gives the shortest text that reads back to the same value,
          // e.g. 0.1 as "0.1"; 64 bytes holds any double or int64 text, and a failure gives empty
          // text.
          auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, v);
          return error == std::errc() ? std::string(buffer, end) : std::string();
        }
      },
      value);
}

template <typename Number>
std::optional<Number> wholeNumber(std::string_view text) {
  Number value{};
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Every character must be used: "1.5" read as an int64 stops at the dot and is refused, as are
  // leading spaces and trailing text.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value of `write`'s type flag and text, or none with the reason in `problem`.
std::optional<DefaultsValue> parseValue(std::string_view type, std::string_view text,
                                        std::string& problem) {
  if (type == "-string") return std::string(text);
  if (type == "-bool") {
    if (text == "true") return true;
    if (text == "false") return false;
    problem = "-bool takes true or false, not \"" + std::string(text) + "\"";
  } else if (type == "-float") {
    std::optional<double> number = wholeNumber<double>(text);
    // from_chars also reads inf and nan, which isfinite refuses here.
    if (number && std::isfinite(*number)) return *number;
    problem = "-float takes a finite decimal number, not \"" + std::string(text) + "\"";
  } else if (type == "-int") {
    if (std::optional<std::int64_t> number = wholeNumber<std::int64_t>(text)) return *number;
    problem = "-int takes a 64-bit integer, not \"" + std::string(text) + "\"";
  } else {
    problem = "unknown value type \"" + std::string(type) + "\"";
  }
  return std::nullopt;
}

// Why the suite cannot be opened, as far as can be told from outside the store.
std::string whyNoSuite(const std::string& suiteName) {
  const std::filesystem::path containers = foundation::deviceRoot() / "containers";
  // An empty name, "." or ".." or one with a slash cannot be a single folder under containers, so
  // it is reported before any path is examined.
  if (suiteName.empty() || suiteName == "." || suiteName == ".." ||
      suiteName.find('/') != std::string::npos) {
    return "it names no folder in " + containers.string();
  }
  const std::filesystem::path container = containers / suiteName;
  // When a container path is found for the suite, the fault is put on its database rather than on
  // the folders.
  if (foundation::appGroupContainerPath(suiteName)) {
    return "its database in " + container.string() + " cannot be opened";
  }
  // The nearest part of the container's path that is there, and what is wrong with it.
  std::filesystem::path existing = container;
  struct stat status {};
  // Walks up from the container until stat succeeds; if even the top of the path fails, stat's
  // error on the container itself is the reason.
  while (::stat(existing.c_str(), &status) != 0) {
    if (!existing.has_relative_path()) return container.string() + ": " + std::strerror(errno);
    existing = existing.parent_path();
  }
  if (!S_ISDIR(status.st_mode)) return existing.string() + " is not a folder";
  // The nearest existing folder must be readable, writable and searchable for a folder to be made
  // below it; otherwise access's errno names the fault.
  if (::access(existing.c_str(), R_OK | W_OK | X_OK) != 0) {
    return existing.string() + ": " + std::strerror(errno);
  }
  return "its container " + container.string() + " cannot be made";
}

int badArguments(std::ostream& err, std::string_view problem) {
  err << "defaults: " << problem << "\n" << kUsage;
  return kWrongUsage;
}

}  // namespace

int runDefaultsCommand(const std::vector<std::string>& arguments, std::ostream& out,
                       std::ostream& err) {
  std::string suiteName = kDefaultSuite;
  std::size_t next = 0;
  // Options are arguments longer than one character that start with '-', so a lone "-" is taken as
  // the command; the loop stops at the first argument that is not an option.
  for (; next < arguments.size() && arguments[next].size() > 1 && arguments[next][0] == '-';
       ++next) {
    const std::string& option = arguments[next];
    if (option == "--help" || option == "-h") {
      out << kUsage;
      return 0;
    }
    if (option != "--suite") return badArguments(err, "unknown option \"" + option + "\"");
    if (++next >= arguments.size()) return badArguments(err, "--suite needs a suite name");
    suiteName = arguments[next];
  }
  if (next >= arguments.size()) return badArguments(err, "no command given");
  const std::string& command = arguments[next++];
  // Everything after the command is an operand, so write's type flag such as -int is not taken for
  // an option.
  const std::vector<std::string> operands(arguments.begin() + static_cast<long>(next),
                                          arguments.end());

  // For delete the value stays empty, so the read-back below expects the key to be gone.
  std::optional<DefaultsValue> value;
  if (command == "read") {
    if (operands.size() > 1) return badArguments(err, "read takes at most one key");
  } else if (command == "write") {
    if (operands.size() != 3) return badArguments(err, "write takes a key, a type and a value");
    std::string problem;
    value = parseValue(operands[1], operands[2], problem);
    if (!value) return badArguments(err, problem);
  } else if (command == "delete") {
    if (operands.size() != 1) return badArguments(err, "delete takes one key");
  } else {
    return badArguments(err, "unknown command \"" + command + "\"");
  }

  // The suite is opened only after every argument has been checked.
  std::shared_ptr<UserDefaults> defaults = UserDefaults::suite(suiteName);
  if (!defaults) {
    err << "defaults: cannot open the suite \"" << suiteName << "\": " << whyNoSuite(suiteName)
        << "\n";
    return 1;
  }
  auto absentKey = [&](const std::string& key) {
    err << "defaults: the key \"" << key << "\" does not exist in the suite \"" << suiteName
        << "\"\n";
    return 1;
  };

  if (command == "read") {
    if (operands.empty()) {
      for (const auto& [key, stored] : defaults->dictionaryRepresentation()) {
        // Keys and text values are quoted when not plain; numbers and booleans are printed as
        // printable gives them.
        const bool text = std::holds_alternative<std::string>(stored);
        out << quotedIfNeeded(key) << " = "
            << (text ? quotedIfNeeded(std::get<std::string>(stored)) : printable(stored)) << "\n";
      }
      return 0;
    }
    std::optional<DefaultsValue> stored = defaults->objectForKey(operands[0]);
    if (!stored) return absentKey(operands[0]);
    out << printable(*stored) << "\n";
    return 0;
  }

  const std::string& key = operands[0];
  // Deleting a key that is not there fails with status 1 rather than doing nothing.
  if (command == "delete" && !defaults->objectForKey(key)) return absentKey(key);
  defaults->setObject(value, key);
  // The store drops a failed write silently; the tool reads it back to say so.
  if (defaults->objectForKey(key) != value) {
    err << "defaults: could not " << command << " the key \"" << key << "\" in the suite \""
        << suiteName << "\"\n";
    return 1;
  }
  return 0;
}

}  // namespace ravo::tools
