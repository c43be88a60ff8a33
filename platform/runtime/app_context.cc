/*
 * Keeps the runtime and its poster, and makes the framework's serial queue.
 */
#include "platform/runtime/app_context.h"

namespace ravo::runtime {

AppContext::AppContext(JavaScriptRuntime& runtime)
    : runtime_(runtime),
      poster_(runtime.poster()),
      moduleQueue_(dispatch::DispatchQueue::makeSerial("ravo.modules")) {}

}  // namespace ravo::runtime
