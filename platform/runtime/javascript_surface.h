// The JavaScript half of the runtime's surface: console formatting, timers, AppRegistry and
// Linking, written in JavaScript over a few native primitives.
#pragma once

namespace ravo::runtime {

// A function expression. Called with an object of native primitives
//   print(level, text), schedule(milliseconds, callback), reportUncaught(error),
// it installs console, setTimeout, clearTimeout, setInterval, clearInterval, AppRegistry and
// Linking on the global object and answers {runApplication(appKey, props), emit(type, event)}.
const char* javascriptSurfaceSource();

}  // namespace ravo::runtime
