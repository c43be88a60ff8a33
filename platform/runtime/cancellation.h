// A one-way signal that waits should end early, as an ending runtime gives it to the waits on
// its JavaScript thread. Waits register what ends them; cancel() runs every registered action
// once, and an action registered after cancel() runs at once.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace ravo::runtime {

class Cancellation {
 public:
  using Action = std::function<void()>;

  Cancellation() = default;
  Cancellation(const Cancellation&) = delete;
  Cancellation& operator=(const Cancellation&) = delete;

  // From any thread; idempotent.
  void cancel();
  bool isCancelled() const;

  // Keeps an action registered for its life; the action no longer runs once it has gone (its
  // destructor waits for an action that is running on another thread).
  class Registration {
   public:
    Registration() = default;
    ~Registration();
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&&) = delete;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    friend class Cancellation;
    Registration(Cancellation* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    Cancellation* owner_ = nullptr;
    std::uint64_t id_ = 0;
  };
  // Runs `action` at cancel(), or now when cancelled already. The Cancellation must outlive
  // the registration.
  [[nodiscard]] Registration whenCancelled(Action action);

  // The cancellation of the calling thread's waits: none unless the thread set one.
  static Cancellation* ofCurrentThread();
  // Sets it for the calling thread (none clears it).
  static void setForCurrentThread(Cancellation* cancellation);

 private:
  void unregister(std::uint64_t id);

  mutable std::mutex mutex_;
  // Held while the actions run, so that a registration that goes waits for its action.
  std::recursive_mutex running_;
  bool cancelled_ = false;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, Action> actions_;
};

}  // namespace ravo::runtime
