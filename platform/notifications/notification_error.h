// Why the notification centre did not hand a request on to the notification service.
#pragma once

#include <string>

namespace ravo::notifications {

struct UNError {
  enum class Code {
    // More requests waited for the bus than the centre keeps: the oldest waiting one gave way
    // to the newest.
    tooManyWaiting,
    // There is no session bus to be found.
    noBus,
    // The bus could not be connected to (in time).
    busUnreachable,
    // The centre ended before it could send the request.
    centerEnded,
  };

  Code code;
  std::string localizedDescription;
};

}  // namespace ravo::notifications
