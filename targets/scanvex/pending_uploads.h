// Uploads that have started and are neither answered nor abandoned yet, so that the extension's
// host can let them finish before the process exits.
#pragma once

#include <chrono>
#include <memory>

namespace scanvex {

class PendingUploads {
 public:
  PendingUploads();

  // Counts one upload for as long as the returned token lives. The upload's closures hold it,
  // so it goes when the answer has been handled or when an abandoned position request takes
  // the upload with it.
  std::shared_ptr<void> begin();

  // Waits until no upload is pending or `deadline` has passed; true when none is pending.
  bool waitUntilNone(std::chrono::steady_clock::time_point deadline) const;

 private:
  struct State;
  std::shared_ptr<State> state_;  // shared with the tokens, which may outlive this object
};

}  // namespace scanvex
