// The position request in progress (placeholder until the position request lands).
#pragma once

namespace scanvex {

class BroadcastLocationResolver {};

}  // namespace scanvex
