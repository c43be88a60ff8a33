// `dev-server` serving a folder on a port the system picks, for the process tests; ended with
// SIGTERM when the object goes.
#pragma once

#include <signal.h>

#include <string>

#include "platform/foundation/testing/child_process.h"

namespace app::testing {

class DevServer {
 public:
  // Starts `program` (the dev-server executable) on `folder`; hostPort() stays empty when it
  // announced no port.
  DevServer(const std::string& program, const std::string& folder)
      : process_({program, "--port", "0", folder}) {
    if (auto line = process_.waitForLine("dev-server: serving")) {
      hostPort_ = "127.0.0.1:" + line->substr(line->rfind(':') + 1);
    }
  }
  ~DevServer() {
    process_.signal(SIGTERM);
    process_.waitForExit();
  }
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  // HOST:PORT on 127.0.0.1.
  const std::string& hostPort() const { return hostPort_; }

 private:
  ravo::testing::ChildProcess process_;
  std::string hostPort_;
};

}  // namespace app::testing
