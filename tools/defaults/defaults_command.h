// The `defaults` command: reads, writes and deletes keys of an app group's shared defaults.
//
//   defaults [--suite NAME] read [KEY]
//   defaults [--suite NAME] write KEY -string VALUE | -bool true|false | -float N | -int N
//   defaults [--suite NAME] delete KEY
//   defaults --help
//
// Results go to `out`: a key's value as it stands, or, for `read` alone, every key as
// "KEY = VALUE" lines in which a key or string that holds anything but letters, digits and
// _$+/:.- is written in double quotes with \", \\ and \n escapes (so that a value with line
// breaks stays on its line). --help writes the usage to `out` with status 0. A wrong usage is
// explained on `err` with status 2, naming the argument; any other failure (an absent key, a
// suite that cannot be opened, a write that did not reach the store) gives status 1.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ravo::tools {

// The suite used when no --suite is given.
inline constexpr const char* kDefaultSuite = "group.me.tavrin.ravo.onesignal";

// Runs the command on `arguments` (without the program name); returns the exit status.
int runDefaultsCommand(const std::vector<std::string>& arguments, std::ostream& out,
                       std::ostream& err);

}  // namespace ravo::tools
