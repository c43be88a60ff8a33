// The extension's keys, names and limits.
#pragma once

#include <cstdint>
#include <string_view>

namespace scanvex::BroadcastConstants {

// The suite that both the app and the extension open; its store file is named after it with
// ".sqlite" appended, which the lock test searches for under the device root.
inline constexpr std::string_view appGroup = "group.me.tavrin.ravo.onesignal";
inline constexpr std::string_view statusKey = "analysis.status";
// Frames are read only when this is true and the foreground flag is not true; an absent value
// counts as off.
inline constexpr std::string_view enabledKey = "analysis.enabled";
inline constexpr std::string_view appForegroundKey = "analysis.appForeground";
inline constexpr std::string_view apiBaseUrlKey = "analysis.apiBaseUrl";
inline constexpr std::string_view sessionIdKey = "analysis.sessionId";
inline constexpr std::string_view lastSignatureKey = "analysis.lastSignature";
inline constexpr std::string_view lastUploadErrorKey = "analysis.lastUploadError";
// Holds milliseconds since the epoch, not seconds.
inline constexpr std::string_view lastOcrAtKey = "analysis.lastOcrAt";
inline constexpr std::string_view lastRecognizedTextKey = "analysis.lastRecognizedText";
inline constexpr std::string_view lastParsedSummaryKey = "analysis.lastParsedSummary";
// Holds "notify", "deduped" or "no_match", whichever the last read frame led to.
inline constexpr std::string_view lastDecisionKey = "analysis.lastDecision";
inline constexpr std::string_view scansDirectoryName = "analytics-scans";
inline constexpr std::string_view scansMetadataFileName = "scans.json";
inline constexpr std::int64_t maxSavedScans = 300;

}  // namespace scanvex::BroadcastConstants
