/*
 * Tests JSON writing and reading: compact and pretty-printed text, refusal to write invalid UTF-8
 * or numbers that are not finite, and parsing of exactly one JSON text. It also checks the nesting
 * limit on both reading and writing, with the reason a text was refused. Finally it checks the
 * length cap on written text.
 */
#include "platform/foundation/json_serialization.h"

#include <gtest/gtest.h>

#include <limits>

namespace ravo::foundation {
namespace {

TEST(JSONSerializationTest, WritesCompactTextWithoutWhitespaceInInsertionOrder) {
  // Keys come out in the order given, because JSON is an ordered_json; the non-ASCII text is
  // written as raw UTF-8 while the newline is escaped.
  JSON object = {{"ocrText", "配達 ¥1,200\nkm"}, {"lat", 35.5}, {"ok", true}, {"list", {1, 2}}};
  object["absent"] = nullptr;
  EXPECT_EQ(dataWithJSONObject(object),
            R"({"ocrText":"配達 ¥1,200\nkm","lat":35.5,"ok":true,"list":[1,2],"absent":null})");
}

TEST(JSONSerializationTest, PrettyPrintsWithTwoSpaceIndentation) {
  JSON object = {{"a", 1}, {"b", {{"c", "d"}}}};
  // Each level is indented by two spaces, from the stream width the writer sets, and there is no
  // trailing newline.
  EXPECT_EQ(dataWithJSONObject(object, JSONWriting::prettyPrinted),
            "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": \"d\"\n  }\n}");
}

TEST(JSONSerializationTest, WritingFailsOnInvalidUtf8AndNonFiniteNumbers) {
  // Invalid UTF-8 in a value or a key fails in the library's writer, while NaN nested inside an
  // array and both infinities fail the finiteness walk that runs before writing.
  const JSON cases[] = {
      JSON{{"text", "bad \xff byte"}},
      JSON{{"\xc3", "bad key"}},
      JSON::array({1, JSON{{"deep", std::numeric_limits<double>::quiet_NaN()}}}),
      JSON{{"inf", std::numeric_limits<double>::infinity()}},
      JSON(-std::numeric_limits<double>::infinity()),
  };
  for (const JSON& object : cases) {
    EXPECT_EQ(dataWithJSONObject(object), std::nullopt);
    EXPECT_EQ(dataWithJSONObject(object, JSONWriting::prettyPrinted), std::nullopt);
  }
}

TEST(JSONSerializationTest, ParsesExactlyOneJsonText) {
  auto parsed = JSONObjectWithData(" {\"price\": 1200, \"items\": [\"a\", null]}\n");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["price"], 1200);
  EXPECT_EQ((*parsed)["items"][1], nullptr);
  EXPECT_EQ(JSONObjectWithData("\"text\""), JSON("text"));

  // Empty or blank text, unclosed or doubled texts, trailing commas, single quotes, comments, bare
  // NaN, invalid UTF-8 in a string and trailing garbage are each expected to be refused.
  for (std::string_view bad : {"", "   ", "{", "{} {}", "[1,]", "{'a':1}", "// x\n{}", "NaN",
                               "\"\xff\"", "{\"a\":1} trailing"}) {
    EXPECT_EQ(JSONObjectWithData(bad), std::nullopt) << bad;
  }
}

// `depth` arrays (or objects with the key "a") inside one another.
std::string nested(std::size_t depth, bool objects = false) {
  // For depth 2, arrays give [[1]] and objects give {"a":{"a":1}}.
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
  text += "1";
  for (std::size_t i = 0; i < depth; ++i) text += objects ? "}" : "]";
  return text;
}

TEST(JSONSerializationTest, NestingDeeperThanTheLimitNeitherParsesNorWrites) {
  for (bool objects : {false, true}) {
    SCOPED_TRACE(objects ? "objects" : "arrays");
    // Exactly kMaxJSONNestingDepth levels both parse and write back to the same text, while one
    // level more is refused.
    std::optional<JSON> deepest = JSONObjectWithData(nested(kMaxJSONNestingDepth, objects));
    ASSERT_TRUE(deepest);
    EXPECT_EQ(dataWithJSONObject(*deepest), nested(kMaxJSONNestingDepth, objects));
    EXPECT_EQ(JSONObjectWithData(nested(kMaxJSONNestingDepth + 1, objects)), std::nullopt);
    // A small file nested 100,000 deep, which would overflow the stack of every recursive walk.
    EXPECT_EQ(JSONObjectWithData(nested(100'000, objects)), std::nullopt);
    // Wrapping the deepest accepted text in one more array takes it past the limit.
    EXPECT_EQ(JSONObjectWithData("[" + nested(kMaxJSONNestingDepth, objects) + "]"), std::nullopt);
  }
  // Wraps 1 in kMaxJSONNestingDepth + 1 arrays directly, so writing is shown to refuse a value
  // that reading would never have produced.
  JSON tooDeep = 1;
  for (std::size_t i = 0; i <= kMaxJSONNestingDepth; ++i)
    tooDeep = JSON::array({std::move(tooDeep)});
  EXPECT_EQ(dataWithJSONObject(tooDeep), std::nullopt);
  EXPECT_EQ(dataWithJSONObject(tooDeep, JSONWriting::prettyPrinted), std::nullopt);
}

TEST(JSONSerializationTest, TellsATextNestedTooDeepFromOneThatIsNoJSON) {
  struct Case {
    std::string text;
    std::optional<JSONReadingFailure> failure;  // none: it parses
  };
  // Text nested too deep is reported as nestedTooDeep even when garbage follows, because the
  // callback throws before the parser gets there; garbage placed before the nesting makes the
  // parser fail first, giving notJSON.
  const Case cases[] = {
      {nested(kMaxJSONNestingDepth), std::nullopt},
      {nested(kMaxJSONNestingDepth + 1, /*objects=*/true), JSONReadingFailure::nestedTooDeep},
      {nested(100'000), JSONReadingFailure::nestedTooDeep},
      // Refused where the limit is passed, whatever comes after.
      {std::string(kMaxJSONNestingDepth + 1, '[') + "oops", JSONReadingFailure::nestedTooDeep},
      {"oops" + nested(kMaxJSONNestingDepth + 1), JSONReadingFailure::notJSON},
      {"[[1,]]", JSONReadingFailure::notJSON},
      {"", JSONReadingFailure::notJSON},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    // A text that parses must leave the preset nestedTooDeep untouched, while a refused text must
    // leave the expected reason.
    JSONReadingFailure failure = JSONReadingFailure::notJSON;
    if (!c.failure) failure = JSONReadingFailure::nestedTooDeep;  // must stay untouched
    std::optional<JSON> parsed = JSONObjectWithData(c.text, &failure);
    EXPECT_EQ(parsed.has_value(), !c.failure);
    EXPECT_EQ(failure, c.failure.value_or(JSONReadingFailure::nestedTooDeep));
  }
}

TEST(JSONSerializationTest, WritingGivesUpBeyondItsLengthLimit) {
  JSON object = {{"a", 1}, {"b", {{"c", "d"}}}};
  const std::string pretty = "{\n  \"a\": 1,\n  \"b\": {\n    \"c\": \"d\"\n  }\n}";
  // The limit is inclusive: a limit equal to the text's length succeeds, and one byte less fails.
  EXPECT_EQ(dataWithJSONObject(object, JSONWriting::prettyPrinted, pretty.size()), pretty);
  EXPECT_EQ(dataWithJSONObject(object, JSONWriting::prettyPrinted, pretty.size() - 1),
            std::nullopt);
  // The compact text is 21 bytes long, so 21 succeeds and 20 fails.
  EXPECT_EQ(dataWithJSONObject(object, JSONWriting::compact, 21), R"({"a":1,"b":{"c":"d"}})");
  EXPECT_EQ(dataWithJSONObject(object, JSONWriting::compact, 20), std::nullopt);
}

}  // namespace
}  // namespace ravo::foundation
