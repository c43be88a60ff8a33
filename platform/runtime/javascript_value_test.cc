#include "platform/runtime/javascript_value.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/runtime/javascript_testing.h"

namespace ravo::runtime {
namespace {

using namespace std::string_literals;

constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// Strings cross into native code whole: an unpaired surrogate becomes U+FFFD, NUL stays.
TEST(JavaScriptValueTest, StringsFromJavaScriptArriveWholeAsUTF8) {
  struct Case {
    const char* expression;
    std::string utf8;
  };
  const Case cases[] = {
      {"'abc\\uD800def'", "abc"s + kReplacement + "def"},
      {"'\\uD800'", kReplacement},
      {"'\\uDC00\\uD800'", kReplacement + std::string(kReplacement)},
      {"'x\\uDBFF'", "x"s + kReplacement},
      {"'\\uD83D\\uDE00'", "\xF0\x9F\x98\x80"},
      {"'a\\0b'", "a\0b"s},
      {"'caf\\u00e9 \\u5186'", "caf\xC3\xA9 \xE5\x86\x86"},
      {"''", ""},
  };
  testing::JavaScriptHarness harness;
  harness.runtime().runAndWait([&](JSContextRef context) {
    for (const auto& c : cases) {
      JSValueRef exception = nullptr;
      JSValueRef value =
          JSEvaluateScript(context, JSString(c.expression).get(), nullptr, nullptr, 1, &exception);
      ASSERT_EQ(exception, nullptr) << c.expression;
      EXPECT_EQ(toUTF8(context, value), c.utf8) << c.expression;
    }
  });
}

TEST(JavaScriptValueTest, JSONFromJavaScriptKeepsStringsWithUnpairedSurrogates) {
  testing::JavaScriptHarness harness;
  harness.runtime().runAndWait([&](JSContextRef context) {
    JSValueRef value =
        JSEvaluateScript(context,
                         JSString(R"(({a: 'abc\uD800def', b: ['\uDC00', '\uD83D\uDE00'],
                                       c: 'back\\uD800slash', d: '\u00e9'}))")
                             .get(),
                         nullptr, nullptr, 1, nullptr);
    const auto json = toJSON(context, value);
    ASSERT_TRUE(json);
    EXPECT_EQ((*json)["a"], "abc"s + kReplacement + "def");
    EXPECT_EQ((*json)["b"][0], kReplacement);
    EXPECT_EQ((*json)["b"][1], "\xF0\x9F\x98\x80");
    EXPECT_EQ((*json)["c"], "back\\uD800slash");  // an escaped backslash is text, not an escape
    EXPECT_EQ((*json)["d"], "\xC3\xA9");
  });
}

// UTF-8 from native code reaches JavaScript whole, decoded as a browser decodes it.
TEST(JavaScriptValueTest, NativeTextReachesJavaScriptWholeWithIllFormedBytesReplaced) {
  struct Case {
    std::string utf8;
    const char* expected;  // a JavaScript string literal
  };
  const Case cases[] = {
      {"a\xFF"
       "b",
       "'a\\uFFFDb'"},
      {"a\0b"s, "'a\\0b'"},
      {"\xE5\x86", "'\\uFFFD'"},                    // a truncated sequence is one maximal subpart
      {"\xC0\xAF", "'\\uFFFD\\uFFFD'"},             // an overlong form, byte by byte
      {"\xED\xA0\x80", "'\\uFFFD\\uFFFD\\uFFFD'"},  // an encoded surrogate
      {"\xF0\x9F\x98\x80", "'\\uD83D\\uDE00'"},
  };
  testing::JavaScriptHarness harness;
  harness.runtime().runAndWait([&](JSContextRef context) {
    JSObjectRef global = JSContextGetGlobalObject(context);
    for (const auto& c : cases) {
      setProperty(context, global, "given", makeString(context, c.utf8));
      JSValueRef same =
          JSEvaluateScript(context, JSString("given === " + std::string(c.expected)).get(), nullptr,
                           nullptr, 1, nullptr);
      EXPECT_TRUE(JSValueToBoolean(context, same)) << c.expected;
    }
  });
}

// [[...]] or {"a":{...}} with `depth` levels, the outermost counting as one.
foundation::JSON nestedJSON(std::size_t depth, bool objects) {
  foundation::JSON root = objects ? foundation::JSON::object() : foundation::JSON::array();
  foundation::JSON* innermost = &root;
  for (std::size_t level = 1; level < depth; ++level) {
    if (objects) {
      innermost = &((*innermost)["a"] = foundation::JSON::object());
    } else {
      innermost->push_back(foundation::JSON::array());
      innermost = &innermost->back();
    }
  }
  return root;
}

std::string nestedScript(std::size_t depth, bool objects) {
  return "(() => { let value = " + std::string(objects ? "{}" : "[]") + "; for (let i = 1; i < " +
         std::to_string(depth) + "; ++i) value = " + (objects ? "{a: value}" : "[value]") +
         "; return value; })()";
}

// Values cross between JavaScript and native code nested as deep as the JSON reader takes
// them, both ways; deeper ones are refused, as the reader refuses them, without a walk that
// could exhaust the stack.
TEST(JavaScriptValueTest, NestingBeyondTheJSONReadersBoundIsRefusedBothWays) {
  const std::size_t depths[] = {foundation::kMaxJSONNestingDepth,
                                foundation::kMaxJSONNestingDepth + 1, 100000};
  testing::JavaScriptHarness harness;
  harness.runtime().runAndWait([&](JSContextRef context) {
    for (const bool objects : {false, true}) {
      for (const std::size_t depth : depths) {
        SCOPED_TRACE((objects ? "objects " : "arrays ") + std::to_string(depth));
        const bool taken = depth <= foundation::kMaxJSONNestingDepth;
        const foundation::JSON native = nestedJSON(depth, objects);
        EXPECT_EQ(foundation::dataWithJSONObject(native).has_value(), taken);

        JSValueRef exception = nullptr;
        JSValueRef value = JSEvaluateScript(context, JSString(nestedScript(depth, objects)).get(),
                                            nullptr, nullptr, 1, &exception);
        ASSERT_EQ(exception, nullptr);
        const auto fromJavaScript = toJSON(context, value);
        EXPECT_EQ(fromJavaScript.has_value(), taken);
        if (fromJavaScript) {
          EXPECT_EQ(*fromJavaScript, native);
        }

        JSValueRef toJavaScript = makeValue(context, native);
        EXPECT_EQ(JSValueIsNull(context, toJavaScript), !taken);
        if (taken) {
          EXPECT_EQ(toJSON(context, toJavaScript), native);
        }
      }
    }
  });
}

}  // namespace
}  // namespace ravo::runtime
