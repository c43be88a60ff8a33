/*
 * Implements owned JavaScriptCore handles and the conversions between native text or JSON and
 * JavaScript values. Strings cross both ways through ICU. Ill-formed input is replaced with U+FFFD
 * rather than cut short, so the JSString constructor and utf8() always carry the whole text. A
 * native function becomes an object of one shared class whose private data is a heap
 * NativeFunction; callNativeFunction calls it and finalizeNativeFunction deletes it. JSON crosses
 * as text: makeValue checks the nesting depth, dumps the value and has JavaScriptCore parse it,
 * while toJSON stringifies in JavaScript, rewrites unpaired surrogate escapes and parses with the
 * foundation reader.
 */
#include "platform/runtime/javascript_value.h"

#include <unicode/ustring.h>

#include <climits>
#include <exception>
#include <memory>
#include <vector>

namespace ravo::runtime {

namespace {

// The code point ICU substitutes for each ill-formed sequence, in both conversion directions.
constexpr UChar32 kReplacementCharacter = 0xFFFD;

// UTF-8 to UTF-16, whole: every ill-formed sequence becomes U+FFFD (ICU replaces each maximal
// subpart, as browsers decode), and NUL stays a character.
std::u16string utf16Of(std::string_view utf8) {
  // Empty input answers empty without calling ICU. Input longer than INT32_MAX also answers empty,
  // because ICU takes int32_t lengths.
  if (utf8.empty() || utf8.size() > INT32_MAX) return {};
  // For example, the four bytes F0 9F 98 80 give two units, and one stray byte gives one U+FFFD
  // unit, so the byte count bounds the result.
  std::u16string text(utf8.size(), u'\0');  // never more UTF-16 units than UTF-8 bytes
  int32_t length = 0;
  UErrorCode status = U_ZERO_ERROR;
  // `length` receives the number of units actually written, which is then used to shrink the
  // buffer.
  u_strFromUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &length, utf8.data(),
                       static_cast<int32_t>(utf8.size()), kReplacementCharacter, nullptr, &status);
  // Any ICU failure answers an empty string, never a partial one.
  if (U_FAILURE(status)) return {};
  text.resize(static_cast<size_t>(length));
  return text;
}

// UTF-16 to UTF-8, whole: an unpaired surrogate becomes U+FFFD.
std::string utf8Of(const char16_t* utf16, size_t length) {
  // The cap keeps length * 3 within int32_t. A BMP unit needs at most 3 bytes, a surrogate pair
  // needs 4 bytes for 2 units, and an unpaired surrogate becomes U+FFFD, which is 3 bytes.
  if (length == 0 || length > INT32_MAX / 3) return {};
  std::string text(length * 3, '\0');  // at most three bytes for each UTF-16 unit
  int32_t written = 0;
  UErrorCode status = U_ZERO_ERROR;
  u_strToUTF8WithSub(text.data(), static_cast<int32_t>(text.size()), &written, utf16,
                     static_cast<int32_t>(length), kReplacementCharacter, nullptr, &status);
  if (U_FAILURE(status)) return {};
  text.resize(static_cast<size_t>(written));
  return text;
}

// Reads exactly four hex digits of either case starting at `at` and answers their value, e.g.
// "D83D" gives 0xD83D. It answers none when fewer than four characters remain or any one is not a
// hex digit.
std::optional<unsigned> hexUnit(std::string_view json, size_t at) {
  if (at + 4 > json.size()) return std::nullopt;
  unsigned unit = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = json[i];
    unit <<= 4;
    if (c >= '0' && c <= '9') {
      unit |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      unit |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      unit |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
  }
  return unit;
}

bool isHighSurrogate(unsigned unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool isLowSurrogate(unsigned unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// JSON.stringify writes an unpaired surrogate as a \uXXXX escape, which JSON parsers refuse
// (it stands for no character): each becomes \ufffd, and everything else stays as it is.
std::string replacingUnpairedSurrogateEscapes(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t i = 0; i < json.size(); ++i) {
    // A plain character, or a lone backslash at the very end, is copied unchanged.
    if (json[i] != '\\' || i + 1 >= json.size()) {
      out += json[i];
      continue;
    }
    if (json[i + 1] != 'u') {  // another escape, copied whole so that "\\u" stays text
      out.append(json, i, 2);
      ++i;
      continue;
    }
    const std::optional<unsigned> unit = hexUnit(json, i + 2);
    if (!unit || (!isHighSurrogate(*unit) && !isLowSurrogate(*unit))) {
      out.append(json, i, 2);
      ++i;
      continue;
    }
    const bool paired = isHighSurrogate(*unit) && i + 7 < json.size() && json[i + 6] == '\\' &&
                        json[i + 7] == 'u' && hexUnit(json, i + 8) &&
                        isLowSurrogate(*hexUnit(json, i + 8));
    if (paired) {
      out.append(json, i, 12);
      // Together with the loop's ++i, this lands just past the 12-character pair.
      i += 11;
    } else {
      out += "\\ufffd";
      i += 5;
    }
  }
  return out;
}

// True when arrays and objects lie inside one another deeper than the JSON reader takes them
// (the outermost counting as one). Walks with a stack of its own, not the thread's.
bool nestsDeeperThanTheReaderTakes(const foundation::JSON& json) {
  // Each entry carries the depth of its value, with the root at 1. Scalars are skipped at any
  // depth, so only arrays and objects count. With a bound of N, N nested arrays pass and N+1
  // answer true.
  std::vector<std::pair<const foundation::JSON*, std::size_t>> pending{{&json, 1}};
  while (!pending.empty()) {
    const auto [value, depth] = pending.back();
    pending.pop_back();
    if (!value->is_structured()) continue;
    if (depth > foundation::kMaxJSONNestingDepth) return true;
    // The walk returns as soon as one structured value is too deep, so the children of such a
    // value are never pushed and the walk stays bounded.
    for (const auto& element : *value) pending.emplace_back(&element, depth + 1);
  }
  return false;
}

}  // namespace

// Empty or unconvertible input yields an empty JavaScript string, not a null handle.
JSString::JSString(std::string_view utf8) {
  const std::u16string text = utf16Of(utf8);
  static_assert(sizeof(JSChar) == sizeof(char16_t));
  string_ = JSStringCreateWithCharacters(reinterpret_cast<const JSChar*>(text.data()), text.size());
}

// A moved-from or adopted-null string holds null, and null is never released.
JSString::~JSString() {
  if (string_ != nullptr) JSStringRelease(string_);
}

// Releases the string it holds before taking the other's. The other is left null, so its
// destructor releases nothing; self-move changes nothing.
JSString& JSString::operator=(JSString&& other) noexcept {
  if (this != &other) {
    if (string_ != nullptr) JSStringRelease(string_);
    string_ = std::exchange(other.string_, nullptr);
  }
  return *this;
}

// A null handle gives "". Otherwise the characters are read in place and re-encoded whole by
// utf8Of, which turns unpaired surrogates into U+FFFD.
std::string JSString::utf8() const {
  if (string_ == nullptr) return {};
  return utf8Of(reinterpret_cast<const char16_t*>(JSStringGetCharactersPtr(string_)),
                JSStringGetLength(string_));
}

// Creates the context with the default global class; copying is deleted, so each context is
// released exactly once.
GlobalContext::GlobalContext() : context_(JSGlobalContextCreate(nullptr)) {}

GlobalContext::~GlobalContext() { JSGlobalContextRelease(context_); }

// A null value also stores a null context, so the handle counts as empty. Each non-null value is
// protected once per handle.
ProtectedValue::ProtectedValue(JSContextRef context, JSValueRef value)
    : context_(value != nullptr ? context : nullptr), value_(value) {
  if (value_ != nullptr) JSValueProtect(context_, value_);
}

// The temporary copy protects the value again and is then moved in. The old value is unprotected
// once, and the emptied temporary unprotects nothing.
ProtectedValue& ProtectedValue::operator=(const ProtectedValue& other) {
  if (this != &other) *this = ProtectedValue(other);
  return *this;
}

// Unprotects its own value, then takes the other's without protecting it again; the other is left
// empty.
ProtectedValue& ProtectedValue::operator=(ProtectedValue&& other) noexcept {
  if (this != &other) {
    reset();
    context_ = std::exchange(other.context_, nullptr);
    value_ = std::exchange(other.value_, nullptr);
  }
  return *this;
}

JSObjectRef ProtectedValue::object() const {
  // Answers null for an empty handle or a non-object; any conversion exception is discarded.
  if (value_ == nullptr || !JSValueIsObject(context_, value_)) return nullptr;
  return JSValueToObject(context_, value_, nullptr);
}

// Undoes the constructor's protect. Clearing both fields keeps a later reset or the destructor
// from unprotecting twice.
void ProtectedValue::reset() {
  if (value_ != nullptr) JSValueUnprotect(context_, value_);
  context_ = nullptr;
  value_ = nullptr;
}

namespace {

// JavaScriptCore calls this for every object of nativeFunctionClass. The private data is the
// NativeFunction stored by makeFunction, and a missing one answers undefined.
JSValueRef callNativeFunction(JSContextRef context, JSObjectRef function, JSObjectRef thisObject,
                              size_t argumentCount, const JSValueRef arguments[],
                              JSValueRef* exception) {
  auto* native = static_cast<NativeFunction*>(JSObjectGetPrivate(function));
  if (native == nullptr) return JSValueMakeUndefined(context);
  // A C++ exception must not unwind through JavaScriptCore's frames: it becomes a JavaScript
  // error instead.
  try {
    JSValueRef result = (*native)(context, thisObject,
                                  std::span<const JSValueRef>(arguments, argumentCount), exception);
    // A native function that answers null gives undefined to JavaScript.
    return result != nullptr ? result : JSValueMakeUndefined(context);
  } catch (const std::exception& error) {
    *exception = makeError(context, error.what());
  } catch (...) {
    *exception = makeError(context, "a native function failed");
  }
  // Reached only after a catch; the error is in *exception, and undefined goes with it.
  return JSValueMakeUndefined(context);
}

void finalizeNativeFunction(JSObjectRef function) {
  // Runs when the function object is collected and deletes the NativeFunction allocated in
  // makeFunction, so each object owns exactly one.
  delete static_cast<NativeFunction*>(JSObjectGetPrivate(function));
}

JSClassRef nativeFunctionClass() {
  // Created once, on first use, through thread-safe static initialisation. It is never released
  // and is shared by every context.
  static JSClassRef cls = [] {
    JSClassDefinition definition = kJSClassDefinitionEmpty;
    definition.className = "NativeFunction";
    definition.callAsFunction = callNativeFunction;
    definition.finalize = finalizeNativeFunction;
    return JSClassCreate(&definition);
  }();
  return cls;
}

}  // namespace

JSObjectRef makeFunction(JSContextRef context, std::string_view name, NativeFunction function) {
  // The NativeFunction moves to the heap and is owned by the object until finalizeNativeFunction.
  JSObjectRef object =
      JSObjectMake(context, nativeFunctionClass(), new NativeFunction(std::move(function)));
  JSObjectRef global = JSContextGetGlobalObject(context);
  JSValueRef functionConstructor = getProperty(context, global, "Function");
  // With Function.prototype as its prototype the object gets call, apply and bind. If the global
  // Function is not an object, the class's default prototype stays.
  if (JSValueIsObject(context, functionConstructor)) {
    JSValueRef prototype =
        getProperty(context, JSValueToObject(context, functionConstructor, nullptr), "prototype");
    JSObjectSetPrototype(context, object, prototype);
  }
  // The name is read-only and not enumerable, as on built-in functions.
  JSObjectSetProperty(context, object, JSString("name").get(), makeString(context, name),
                      kJSPropertyAttributeReadOnly | kJSPropertyAttributeDontEnum, nullptr);
  return object;
}

std::string toUTF8(JSContextRef context, JSValueRef value) {
  JSValueRef exception = nullptr;
  // Adopting the copy releases it when the function returns. A throwing toString makes the answer
  // "".
  JSString text = JSString::adopt(JSValueToStringCopy(context, value, &exception));
  if (exception != nullptr) return {};
  return text.utf8();
}

JSValueRef makeString(JSContextRef context, std::string_view utf8) {
  // Ill-formed UTF-8 is replaced by the JSString constructor.
  return JSValueMakeString(context, JSString(utf8).get());
}

JSObjectRef makeError(JSContextRef context, std::string_view message) {
  JSValueRef argument = makeString(context, message);
  return JSObjectMakeError(context, 1, &argument, nullptr);
}

JSValueRef getProperty(JSContextRef context, JSObjectRef object, std::string_view name) {
  JSValueRef exception = nullptr;
  JSValueRef value = JSObjectGetProperty(context, object, JSString(name).get(), &exception);
  // A throwing getter and a null result both give undefined, and the exception is dropped.
  return exception != nullptr || value == nullptr ? JSValueMakeUndefined(context) : value;
}

void setProperty(JSContextRef context, JSObjectRef object, std::string_view name,
                 JSValueRef value) {
  // Creates a plain property; any exception thrown by a setter is ignored.
  JSObjectSetProperty(context, object, JSString(name).get(), value, kJSPropertyAttributeNone,
                      nullptr);
}

JSValueRef makeValue(JSContextRef context, const foundation::JSON& json) {
  // The library writes recursively: a value nested deeper than the JSON reader takes is refused
  // before it is written. Ill-formed UTF-8 is replaced, as in all text from native code.
  if (nestsDeeperThanTheReaderTakes(json)) return JSValueMakeNull(context);
  // The dump is compact (indent -1) and keeps non-ASCII as it is. The replace handler turns
  // invalid UTF-8 in strings into U+FFFD instead of throwing.
  const std::string text = json.dump(-1, ' ', false, foundation::JSON::error_handler_t::replace);
  JSValueRef value = JSValueMakeFromJSONString(context, JSString(text).get());
  // JavaScriptCore answers null for text it cannot parse, and that becomes JavaScript null.
  return value != nullptr ? value : JSValueMakeNull(context);
}

std::optional<foundation::JSON> toJSON(JSContextRef context, JSValueRef value) {
  // Undefined answers none before stringifying.
  if (JSValueIsUndefined(context, value)) return std::nullopt;
  JSValueRef exception = nullptr;
  JSString text = JSString::adopt(JSValueCreateJSONString(context, value, 0, &exception));
  // A thrown exception, for example from a cycle or a throwing toJSON method, or a null string for
  // a value with no JSON text, answers none.
  if (exception != nullptr || text.get() == nullptr) return std::nullopt;
  // Through the JSON reader, whose nesting bound every later walk of the value relies on.
  return foundation::JSONObjectWithData(replacingUnpairedSurrogateEscapes(text.utf8()));
}

}  // namespace ravo::runtime
