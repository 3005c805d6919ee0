#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tools/loader/FeatureFilter.h"

namespace {

using nlohmann::json;
using sorv::maps::ulvo::FeatureMatchesFilter;
using sorv::maps::ulvo::FilterNodeKind;
using sorv::maps::ulvo::FilterNodeToJson;
using sorv::maps::ulvo::kMaxFilterDepth;
using sorv::maps::ulvo::ParseFilterCondition;
using sorv::maps::ulvo::ParseFilterDocument;
using sorv::maps::ulvo::ParseFilterExpression;

// The filter document the entry builds: one element per ";" piece.
json FilterOf(const std::vector<std::string>& pieces) {
  json filter = json::array();
  for (const std::string& piece : pieces) {
    filter.push_back(FilterNodeToJson(ParseFilterExpression(piece)));
  }
  return filter;
}

TEST(FeatureFilterTest, FeaturesAgainstFilters) {
  const json speed50 = json::parse(R"({"type":"Feature","properties":{"speed":50}})");
  const json named = json::parse(R"({"properties":{"name":"Main St","ok":true,"a":2}})");
  const json with_attributes = json::parse(R"({"properties":{"attributes":[{"speed":30},{"speed":80}]}})");
  const json bare = json::parse(R"({"type":"Feature"})");
  // As the "isa" converter writes a segment: booleans at both levels.
  const json segment = json::parse(
      R"({"properties":{"local_id":1,"is_segment_start":true,"code":"1abc","attributes":[{"urban":false}]}})");
  struct Case {
    const json& feature;
    std::vector<std::string> filter;
    bool passes;
  };
  const Case cases[] = {
      {speed50, {"speed>=50"}, true},
      {speed50, {"speed=50.0"}, true},
      {speed50, {"speed>50"}, false},
      {speed50, {"speed=fifty"}, false},
      {speed50, {"speed<=abc"}, false},
      {speed50, {"Speed>10"}, false},
      {named, {"name=main st"}, true},
      // A boolean matches "true" or "false" in any case, and nothing else.
      {named, {"ok=true"}, true},
      {segment, {"is_segment_start=TRUE"}, true},
      {segment, {"is_segment_start=false"}, false},
      {segment, {"urban=false"}, true},
      {segment, {"urban=true"}, false},
      {segment, {"urban=0"}, false},
      {segment, {"urban<1"}, false},
      // A value is a number only when it is one decimal number as a whole.
      {segment, {"local_id=1"}, true},
      {segment, {"local_id=1.0e0"}, true},
      {segment, {"local_id=1abc"}, false},
      {segment, {"local_id=0x1"}, false},
      {segment, {"local_id>0x0"}, false},
      {segment, {"code=1"}, false},
      {segment, {"code=1ABC"}, true},
      {segment, {"OR(local_id=1,local_id=2)"}, true},
      {segment, {"OR(local_id=2,local_id=3)"}, false},
      {named, {"OR(a=1,a=2)"}, true},
      {named, {"a=2", "name=Main St"}, true},
      {named, {"a=2", "name=Elm"}, false},
      {with_attributes, {"speed>50"}, true},
      {with_attributes, {"speed>90"}, false},
      {bare, {"speed<100"}, false},
      {bare, {"AND()"}, true},
      {speed50, {"OR()"}, false},
      {speed50, {}, true},
      // Nested groups are evaluated as groups.
      {named, {"AND(a=2,OR(name=Elm,ok>0,name=main st))"}, true},
      {named, {"AND(a=2,OR(name=Elm,a=3))"}, false},
      {named, {"OR(a=5,AND(a=2,name=main st))"}, true},
  };
  for (const Case& c : cases) {
    std::string label;
    for (const std::string& piece : c.filter) {
      label += piece + ";";
    }
    SCOPED_TRACE(c.feature.dump() + " with " + label);
    EXPECT_EQ(FeatureMatchesFilter(c.feature, FilterOf(c.filter)), c.passes);
  }
  EXPECT_FALSE(FeatureMatchesFilter(speed50, json::object()));
}

TEST(FeatureFilterTest, ParsedFormsAndTheirJson) {
  const auto condition = ParseFilterCondition(" speed >= 50 ");
  EXPECT_EQ(condition.key, "speed");
  EXPECT_EQ(condition.op, ">=");
  EXPECT_EQ(condition.value, "50");
  EXPECT_EQ(ParseFilterCondition("a=>5").value, ">5");
  EXPECT_EQ(ParseFilterCondition("x<y>=3").key, "x<y");

  const auto group = ParseFilterExpression("AND(a=1,OR(b=2;c<3))");
  EXPECT_EQ(group.kind, FilterNodeKind::kAnd);
  const json expected = json::parse(
      R"({"and":[{"key":"a","op":"=","value":"1"},
                 {"or":[{"key":"b","op":"=","value":"2"},{"key":"c","op":"<","value":"3"}]}]})");
  EXPECT_EQ(FilterNodeToJson(group), expected);
}

TEST(FeatureFilterTest, BadTextRaisesItsMessage) {
  struct Case {
    std::string text;
    std::string message;
  };
  const Case cases[] = {
      {" ", "Empty expression"},
      {"AND(a=1, ,b=2)", "Empty expression"},
      {"name", "Invalid condition: name"},
      {"AND(", "Invalid condition: AND("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    try {
      ParseFilterExpression(c.text);
      FAIL() << "expected an error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message);
    }
  }
}

// The loader's filter argument either means what it says or is refused
// whole, naming the piece and the reason.
TEST(FeatureFilterTest, FilterArgumentsNoOneCanMeanAreRefused) {
  struct Case {
    std::string filter;
    std::string message;  // "" when the filter is taken
  };
  const Case cases[] = {
      {"OR(local_id=1", "Invalid filter: 'OR(local_id=1' (the parentheses do not balance in 'OR(local_id=1')"},
      {"OR(local_id=1))",
       "Invalid filter: 'OR(local_id=1))' (the parentheses do not balance in 'OR(local_id=1))')"},
      {"XOR(local_id=1)",
       "Invalid filter: 'XOR(local_id=1)' (the key 'XOR(local_id' holds '('; groups are written AND(...) and "
       "OR(...), their members joined by ',')"},
      {"AND(local_id=1)x", "Invalid filter: 'AND(local_id=1)x' (the key 'AND(local_id' holds '('"},
      {"or(local_id=1,local_id=2)", "Invalid filter: 'or(local_id=1,local_id=2)' (the key 'or(local_id' holds '('"},
      {"=5", "Invalid filter: '=5' (the condition '=5' has no key)"},
      {"local_id==1", "Invalid filter: 'local_id==1' (the value '=1' of 'local_id==1' begins with '=')"},
      {"a=>5", "Invalid filter: 'a=>5' (the value '>5' of 'a=>5' begins with '>')"},
      {"local_id<>1", "Invalid filter: 'local_id<>1' (the key 'local_id<' holds '<')"},
      {"x<y>=3", "Invalid filter: 'x<y>=3' (the key 'x<y' holds '<')"},
      // The argument is cut at every ";" first, so a group written with ";"
      // falls apart and is refused at its first piece.
      {"AND(local_id=1;local_id=2)", "Invalid filter: 'AND(local_id=1' (the parentheses do not balance"},
      {"OR(local_id=1;local_id=2)", "Invalid filter: 'OR(local_id=1' (the parentheses do not balance"},
      {"a=1;b=2)", "Invalid filter: 'b=2)' (the parentheses do not balance in 'b=2)')"},
      // Group members are held to the same rules.
      {"OR(local_id=1,=2)", "Invalid filter: 'OR(local_id=1,=2)' (the condition '=2' has no key)"},
      {"AND(a=1,OR(b=2,c==3))", "Invalid filter: 'AND(a=1,OR(b=2,c==3))' (the value '=3' of 'c==3' begins with '=')"},
      {"AND(a=1,b(=2))", "Invalid filter: 'AND(a=1,b(=2))' (the key 'b(' holds '('"},
      {"AND(a=1),(b=2)", "Invalid filter: 'AND(a=1),(b=2)' (the key 'AND(a' holds '('"},
      // Taken: what a user can read in them is what they do.
      {"OR(local_id=1,local_id=2)", ""},
      {"AND(a=1,OR(b=2,c<3));;d>=4", ""},
      {"name=", ""},
      {"name=Main St (north)", ""},
      {"AND()", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    try {
      const json document = ParseFilterDocument(c.filter);
      EXPECT_EQ(c.message, "") << document.dump();
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()).rfind(c.message, 0), 0U) << error.what();
      EXPECT_NE(c.message, "");
    }
  }
}

TEST(FeatureFilterTest, NestingIsBounded) {
  std::string nested = "a=1";
  for (int i = 0; i < kMaxFilterDepth; ++i) {
    nested = "AND(" + nested + ")";
  }
  EXPECT_NO_THROW(ParseFilterExpression(nested));
  EXPECT_THROW(ParseFilterExpression("OR(" + nested + ")"), std::runtime_error);

  std::string deep;
  for (int i = 0; i < 100000; ++i) {
    deep += "AND(";
  }
  EXPECT_THROW(ParseFilterExpression(deep + "a=1" + std::string(100000, ')')), std::runtime_error);
}

}  // namespace
