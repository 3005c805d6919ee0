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
      {named, {"ok=true"}, false},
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

  // The entry cuts at ";" before parsing, so a group written with ";"
  // falls apart into two plain conditions.
  EXPECT_EQ(FilterNodeToJson(ParseFilterExpression("AND(a=1")),
            json::parse(R"({"key":"AND(a","op":"=","value":"1"})"));
  EXPECT_EQ(FilterNodeToJson(ParseFilterExpression("b=2)")), json::parse(R"j({"key":"b","op":"=","value":"2)"})j"));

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
