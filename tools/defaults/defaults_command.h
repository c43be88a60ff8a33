// The `defaults` command: reads, writes and deletes keys of an app group's shared defaults.
//
//   defaults [--suite NAME] read [KEY]
//   defaults [--suite NAME] write KEY -string VALUE | -bool true|false | -float N | -int N
//   defaults [--suite NAME] delete KEY
//
// Results go to `out`; every failure (bad arguments, an absent key, a suite that cannot be
// opened, a write that did not reach the store) is explained on `err` and gives status 1.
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
