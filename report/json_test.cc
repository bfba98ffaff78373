/*
 * Tests the JSON writer and reader against each other and against fixed texts, then the refusals
 * of read_json_report. Those start from a report of an empty Tally written by write_json_report,
 * which is altered in one place per case, so that the error can be put down to that change.
 */
#include "report/json.h"

#include <string>

#include <gtest/gtest.h>

#include "report/report_output.h"
#include "report/tally.h"

namespace {

using namespace std::string_literals;

TEST(AppendJsonString, EveryByteComesBack) {
  std::string all;
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
  }
  std::string json;
  append_json_string(all, &json);
  // Looks for bytes at the edges of the escaped ranges: 0x01 and 0x1f among the control
  // characters, and 0x7f, 0x80 and 0xff above printable ASCII.
  EXPECT_EQ(std::string::npos, json.find_first_of("\x01\x1f\x7f\x80\xff"s))
      << "raw control or high bytes";
  JsonReader reader(json);
  std::string back;
  ASSERT_TRUE(reader.read_string(&back));
  EXPECT_EQ(all, back);

  std::string shown;
  append_json_string("a\"b\tc\xe9\\", &shown);
  EXPECT_EQ(R"("a\"b\u0009c\u00e9\\")", shown);
}

TEST(JsonReader, ReadsAndSkips) {
  // The number is 2^64 - 1, the largest that read_uint takes. The skipped array ends with the
  // string "]", whose bracket must not be taken for the end of the array.
  JsonReader r(
      R"( {"n": 18446744073709551615, "s": "x\ny\/", "skip": [1.5e3, -2, {"a": [true, null]}, "]"],
                   "b": false, "o": {}} )");
  std::string name;
  std::string text;
  std::uint64_t n = 0;
  // Starts as true, so that the false below has to come from the text.
  bool b = true;
  ASSERT_TRUE(r.begin_object());
  ASSERT_TRUE(r.next_member(&name));
  EXPECT_EQ("n", name);
  ASSERT_TRUE(r.read_uint(&n));
  EXPECT_EQ(UINT64_MAX, n);
  ASSERT_TRUE(r.next_member(&name));
  ASSERT_TRUE(r.read_string(&text));
  EXPECT_EQ("x\ny/", text);
  ASSERT_TRUE(r.next_member(&name));
  ASSERT_TRUE(r.skip_value());
  ASSERT_TRUE(r.next_member(&name));
  ASSERT_TRUE(r.read_bool(&b));
  EXPECT_FALSE(b);
  ASSERT_TRUE(r.next_member(&name));
  EXPECT_EQ("o", name);
  ASSERT_TRUE(r.begin_object());
  // The first call closes "o" and the second the document. Both return false, as they would on an
  // error, hence the failed() test after them.
  EXPECT_FALSE(r.next_member(&name));
  EXPECT_FALSE(r.next_member(&name));
  EXPECT_FALSE(r.failed()) << r.error();
  EXPECT_TRUE(r.at_end());
}

TEST(ReadJsonReport, Refuses) {
  Tally made;
  std::string json;
  write_json_report(made.summarize(kTopKeys, kSuspiciousShown), made,
                    [&](std::string_view piece) { json.append(piece); });
  // If `from` is not in the report, find() gives npos and replace() throws, so a case cannot go on
  // with an unaltered report.
  const auto replaced = [&](const std::string& from, const std::string& to) {
    std::string text = json;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  // `error` is only a part of the message expected, so most cases leave out the byte offset.
  // Entries put into "keys" and "urls" need no comma after them, those lists being empty; the ones
  // put into "reports" do, as the report already names a run there. In the last case the two
  // counts of one key, 2^64 - 1 and 1, each fit but their sum does not.
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "expected '{' (at byte 0)"},
      {"[]", "expected '{' (at byte 0)"},
      {"{}", "not a vandrel-report JSON report"},
      {"{\"format\": \"vandrel-report\", \"version\": 1", "expected ','"},
      {replaced("\"version\": 1", "\"version\": 2"),
       "report version 2; this program reads version 1"},
      {replaced("\"size_margin\": 1024", "\"size_margin\": 10"),
       "made with a size margin of 10 bytes, not 1024"},
      {replaced("\"state\"", "\"other\""), "no \"state\": not a whole report"},
      {json + "x", "text after the report"},
      // (the lists of an empty report are empty)
      {replaced("\"keys\": [", "\"keys\": [{\"rule\": \"r\"}"), "a key without its hash or rule"},
      {replaced("\"keys\": [", "\"keys\": [{\"hash\": \"0000000000000001\", \"rule\": \"-\"}"),
       "a key without its hash or rule"},  // "-" is no rule
      {replaced("\"urls\": {", "\"urls\": {\"-\": \"0123\""),
       "a URL list whose length is not a multiple of 16"},
      // a member twice: which one would count?
      {replaced("\"version\": 1,", "\"version\": 1, \"version\": 1,"),
       "the member \"version\" twice in one object"},
      {replaced("\"version\": 1,", "\"version\": 1, \"\\u0076ersion\": 1,"),
       "the member \"version\" twice in one object"},  // the same name, escaped
      {json.substr(0, json.rfind('}')) + ", " +
           json.substr(json.find("\"state\""), json.rfind('}') - json.find("\"state\"")) + "}",
       "the member \"state\" twice in one object"},
      {replaced("\"urls\": {", "\"urls\": {\"-\": \"\", \"-\": \"\""),
       "the member \"-\" twice in one object"},
      {replaced("\"reports\": [", "\"reports\": [\"0000000000000000\", \"0000000000000000\","),
       "holds counts that are already merged"},
      {replaced("\"reports\": [", "\"reports\": [\"0000\","), "a hash is 16 lower-case hex digits"},
      {json.substr(0, json.find("\"reports\"")) + "\"reports\": []" +
           json.substr(json.find("]", json.find("\"reports\"")) + 1),
       "an empty list of \"reports\""},
      // a sum past 2^64 - 1 (the same key twice)
      {replaced("\"keys\": [",
                "\"keys\": [{\"hash\": \"0000000000000001\", \"rule\": \"r\", \"requests\": "
                "18446744073709551615}, {\"hash\": \"0000000000000001\", \"rule\": \"r\", "
                "\"requests\": 1}"),
       "add up to more than 2^64 - 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // A new tally for each case, so that nothing merged before a refusal can affect the next one.
    Tally tally;
    std::string error;
    EXPECT_FALSE(read_json_report(c.text, &tally, &error));
    EXPECT_NE(std::string::npos, error.find(c.error)) << error << " / wanted: " << c.error;
  }
  // Reports of other rules are not merged with these.
  Tally tally;
  std::string error;
  // The unaltered report has to be accepted, which shows that the refusals above come from the
  // alterations.
  ASSERT_TRUE(read_json_report(json, &tally, &error)) << error;
  const std::string other =
      replaced("\"rule_set\": \"" + made.fingerprint(), "\"rule_set\": \"0000");
  // This report names the same runs as the one just merged, yet the error is about the rules,
  // because admit compares the rule sets before it looks at the runs.
  EXPECT_FALSE(read_json_report(other, &tally, &error));
  EXPECT_NE(std::string::npos, error.find("made with other store-key rules")) << error;
}

}  // namespace
