/*
 * Holds the JavaScript source that builds the runtime's scripted surface over three native
 * primitives. Console calls format each argument and print one line per call. Timers live in a Map
 * keyed by id, and each firing goes through native.schedule. AppRegistry maps keys to component
 * providers, and Linking keeps an ordered listener list. The native side receives runApplication
 * and emit for later calls.
 */
#include "platform/runtime/javascript_surface.h"

namespace ravo::runtime {

// format prints strings as they are and Errors, undefined, symbols and bigints through String, and
// names functions. Everything else goes through JSON.stringify, falling back to String when that
// throws, as on cycles, or gives undefined.
const char* javascriptSurfaceSource() {
  // A missing, NaN or non-positive delay becomes 0, and intervals wait at least 1 ms. A repeating
  // timer is re-armed before its callback runs; fire looks the id up first, so clearing a timer,
  // even from its own callback, makes its pending firing do nothing. emit iterates a copy, and a
  // throwing listener is reported without stopping the others.
  return R"JS((function (native) {
  'use strict';
  const global = globalThis;

  function format(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return String(value);
    if (typeof value === 'function') return '[Function ' + (value.name || 'anonymous') + ']';
    if (value === undefined || typeof value === 'symbol' || typeof value === 'bigint') {
      return String(value);
    }
    try {
      const text = JSON.stringify(value);
      return text === undefined ? String(value) : text;
    } catch (error) {
      return String(value);
    }
  }
  function line(values) {
    return Array.prototype.map.call(values, format).join(' ').replace(/\r\n|\r|\n/g, '\\n');
  }
  const console = {};
  for (const level of ['log', 'info', 'warn', 'error']) {
    console[level] = function () { native.print(level, line(arguments)); };
  }

  let nextTimerId = 1;
  const timers = new Map();
  function arm(id, delay) { native.schedule(delay, function () { fire(id); }); }
  function fire(id) {
    const timer = timers.get(id);
    if (timer === undefined) return;
    if (timer.repeats) arm(id, timer.delay); else timers.delete(id);
    timer.callback.apply(undefined, timer.args);
  }
  function addTimer(callback, delay, args, repeats) {
    if (typeof callback !== 'function') {
      throw new TypeError((repeats ? 'setInterval' : 'setTimeout') + ' needs a function');
    }
    let milliseconds = Number(delay);
    if (!(milliseconds > 0)) milliseconds = 0;
    if (repeats && milliseconds < 1) milliseconds = 1;
    const id = nextTimerId++;
    timers.set(id, { callback, delay: milliseconds, args, repeats });
    arm(id, milliseconds);
    return id;
  }
  function clearTimer(id) { timers.delete(id); }

  const components = new Map();
  const AppRegistry = {
    registerComponent(appKey, componentProvider) {
      if (typeof componentProvider !== 'function') {
        throw new TypeError('AppRegistry.registerComponent needs a function that returns the component');
      }
      components.set(String(appKey), componentProvider);
      return appKey;
    },
  };
  function runApplication(appKey, initialProps) {
    const componentProvider = components.get(appKey);
    if (componentProvider === undefined) {
      throw new Error('No application is registered under "' + appKey +
                      '": call AppRegistry.registerComponent("' + appKey + '", () => App)');
    }
    const component = componentProvider();
    if (typeof component !== 'function') {
      throw new TypeError('The component registered under "' + appKey + '" is not a function');
    }
    component(initialProps);
  }

  const listeners = [];
  const Linking = {
    addEventListener(type, listener) {
      if (typeof listener !== 'function') {
        throw new TypeError('Linking.addEventListener needs a listener function');
      }
      const entry = { type: String(type), listener };
      listeners.push(entry);
      return {
        remove() {
          const index = listeners.indexOf(entry);
          if (index >= 0) listeners.splice(index, 1);
        },
      };
    },
  };
  function emit(type, event) {
    for (const entry of listeners.slice()) {
      if (entry.type !== type) continue;
      try {
        entry.listener(event);
      } catch (error) {
        native.reportUncaught(error);
      }
    }
  }

  function define(name, value) {
    Object.defineProperty(global, name, { value, writable: true, configurable: true });
  }
  define('console', console);
  define('setTimeout', function setTimeout(callback, delay, ...args) {
    return addTimer(callback, delay, args, false);
  });
  define('setInterval', function setInterval(callback, delay, ...args) {
    return addTimer(callback, delay, args, true);
  });
  define('clearTimeout', function clearTimeout(id) { clearTimer(id); });
  define('clearInterval', function clearInterval(id) { clearTimer(id); });
  define('AppRegistry', AppRegistry);
  define('Linking', Linking);
  return { runApplication, emit };
}))JS";
}

}  // namespace ravo::runtime
