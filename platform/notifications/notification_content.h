// What a local notification shows and how it interrupts: title, body, sound, interruption
// level, relevance score and the thread that groups it with others.
#pragma once

#include <optional>
#include <string>

namespace ravo::notifications {

// A notification's sound. Only the system's default sound exists here.
class UNNotificationSound {
 public:
  static UNNotificationSound defaultSound() { return UNNotificationSound(); }
  bool operator==(const UNNotificationSound&) const = default;

 private:
  UNNotificationSound() = default;
};

// How strongly a notification asks for attention, from a silent entry in the list (passive)
// to one that breaks through silencing and do-not-disturb (critical).
enum class UNNotificationInterruptionLevel { passive, active, timeSensitive, critical };

class UNMutableNotificationContent {
 public:
  const std::string& title() const { return title_; }
  void setTitle(std::string title) { title_ = std::move(title); }

  const std::string& body() const { return body_; }
  void setBody(std::string body) { body_ = std::move(body); }

  // None: the notification makes no sound.
  const std::optional<UNNotificationSound>& sound() const { return sound_; }
  void setSound(std::optional<UNNotificationSound> sound) { sound_ = sound; }

  UNNotificationInterruptionLevel interruptionLevel() const { return interruptionLevel_; }
  void setInterruptionLevel(UNNotificationInterruptionLevel level) { interruptionLevel_ = level; }

  // From 0 to 1: how the notification ranks among the application's others in a summary.
  double relevanceScore() const { return relevanceScore_; }
  void setRelevanceScore(double score) { relevanceScore_ = score; }

  // Notifications with the same thread identifier are grouped together; empty: no thread.
  const std::string& threadIdentifier() const { return threadIdentifier_; }
  void setThreadIdentifier(std::string identifier) { threadIdentifier_ = std::move(identifier); }

 private:
  std::string title_;
  std::string body_;
  std::optional<UNNotificationSound> sound_;
  UNNotificationInterruptionLevel interruptionLevel_ = UNNotificationInterruptionLevel::active;
  double relevanceScore_ = 0.0;
  std::string threadIdentifier_;
};

}  // namespace ravo::notifications
