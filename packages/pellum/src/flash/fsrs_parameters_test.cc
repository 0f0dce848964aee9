/*
 * Runs the parameter pull against a fake API and reads back the raw text it leaves in the settings
 * table. One test compares the stored weights with what numpy, run as a separate Python process,
 * prints for the same values as float32. The other sends a series of answers through one database,
 * each case starting from the row the case before it left, and ends with another user's key and a
 * failed request.
 */
#include "pellum/flash/fsrs_parameters.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flash/sync_fixture.h"

namespace pellum::flash::fsrs_parameters {
namespace {

using namespace flash::testing;

// numpy's float32 as the independent reference: the shortest text of each value
// narrowed to 32 bits, one line per value.
std::vector<std::string> numpy_float32(const std::vector<std::string>& values) {
  std::string list;
  for (const auto& v : values) list += v + ",";
  // The \n is a real line break inside the shell's single quotes: Python does not allow a for
  // statement after an import on the same line.
  const std::string cmd = "/usr/bin/python3 -c 'import numpy as np\nfor v in [" + list +
                          "]: print(np.format_float_positional(np.float32(v), unique=True, trim=\"0\"))'";
  FILE* p = popen(cmd.c_str(), "r");
  std::vector<std::string> out;
  if (!p) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, p)) {
    std::string line(buf);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    out.push_back(line);
  }
  // popen succeeds even when Python or numpy is missing; that shows only here, as a non-zero exit
  // status.
  EXPECT_EQ(pclose(p), 0);
  return out;
}

class FsrsPull : public SyncTest {
 protected:
  FsrsPull() : SyncTest("pellum::flash::replicator") {}
  void SetUp() override {
    SyncTest::SetUp();
    sign_in_at_fake();
  }
  std::string stored_value() {
    // The key is spelled out instead of built with db::fsrs_parameters_key, so a change of the
    // key's format fails these tests.
    return scalar("SELECT value FROM settings WHERE key = 'fsrs_parameters:" + user() + "'");
  }
};

TEST_F(FsrsPull, StoresThirtyTwoBitWeightsAsNumpyWritesThem) {
  // The last values strain the narrowing: near 123456789.123 float32 steps are 8 wide, so it
  // becomes 123456792, whose shortest text is 123456790. A weight kept as a double would show up
  // there.
  const std::vector<std::string> weights = {"0.212",  "1.2931", "2.3065", "8.2956", "6.4133",        "0.8334",
                                            "3.0194", "0.001",  "1.8722", "0.1666", "0.796",         "1.4835",
                                            "0.0614", "0.2629", "1.6483", "0.6014", "1.8729",        "0.5425",
                                            "0.0912", "0.0658", "0.1542", "1e-7",   "123456789.123", "0.1"};
  std::string list;
  for (const auto& w : weights) list += (list.empty() ? "" : ",") + w;
  api_->set_fsrs_parameters(R"({"parameters":{"params":[)" + list +
                            R"(],"review_count":340,"trained_at":"2026-10-01T08:00:00Z"}})");
  ASSERT_TRUE(sync_fsrs_parameters(*pool, account()).has_value());
  const json stored = json::parse(stored_value());
  // Checked on the text because parsing loses the key order; the scan below also relies on params
  // holding the first bracket.
  EXPECT_EQ(stored_value().substr(0, 11), R"({"params":[)");
  EXPECT_EQ(stored["trained_at"], "2026-10-01T08:00:00Z");
  EXPECT_EQ(stored["review_count"], 340);
  const auto expected = numpy_float32(weights);
  ASSERT_EQ(expected.size(), weights.size());
  ASSERT_EQ(stored["params"].size(), weights.size());
  // Our text is the shortest that reads back as the same float32: the same decimal
  // number as numpy's (its exponent form may differ).
  const std::string text = stored_value();
  const size_t open = text.find('[') + 1;
  std::vector<std::string> ours;
  // Cuts at the nearer of comma and closing bracket, since more commas follow the array. For
  // [0.1,2] it takes 0.1, then 2, and at then lies past the bracket, which ends the loop.
  for (size_t at = open, end; at < text.find(']'); at = end + 1) {
    end = std::min(text.find(',', at), text.find(']', at));
    ours.push_back(text.substr(at, end - at));
  }
  ASSERT_EQ(ours.size(), weights.size());
  for (size_t i = 0; i < weights.size(); ++i) {
    SCOPED_TRACE(weights[i]);
    // Compared as numbers, so 1e-7 and 0.0000001 count as equal.
    EXPECT_EQ(std::strtod(ours[i].c_str(), nullptr), std::strtod(expected[i].c_str(), nullptr))
        << ours[i] << " vs " << expected[i];
  }
}

TEST_F(FsrsPull, OddAnswersAndFailures) {
  const std::string key_row = "SELECT count(*) FROM settings WHERE key = 'fsrs_parameters:";
  struct Case {
    const char* name;
    std::string answer;
    bool ok;
    std::string stored;  // "<none>" when the key has no row; "<kept>" when unchanged
  };
  // The order matters: the third case must keep the second's row, the fourth deletes it, and the
  // fifth shows that deleting an absent row succeeds. In the first, 1e39 is above float32's
  // largest value (about 3.4e38) and is stored as null, and the count of -3 becomes 0.
  const std::vector<Case> cases = {
      {.name = "negative count, huge weight, no fraction",
       .answer = R"({"parameters":{"params":[1e39,-0.5],"review_count":-3,"trained_at":"2026-10-01T08:00:00.250Z"}})",
       .ok = true,
       .stored = R"({"params":[null,-0.5],"trained_at":"2026-10-01T08:00:00.250Z","review_count":0})"},
      {.name = "empty list",
       .answer = R"({"parameters":{"params":[],"review_count":1,"trained_at":"2026-10-01T08:00:00Z"}})",
       .ok = true,
       .stored = R"({"params":[],"trained_at":"2026-10-01T08:00:00Z","review_count":1})"},
      {.name = "missing trained_at",
       .answer = R"({"parameters":{"params":[],"review_count":1}})",
       .ok = false,
       .stored = "<kept>"},
      {.name = "null", .answer = R"({"parameters":null})", .ok = true, .stored = "<none>"},
      {.name = "absent, nothing stored", .answer = R"({})", .ok = true, .stored = "<none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string before = stored_value();
    api_->set_fsrs_parameters(c.answer);
    EXPECT_EQ(sync_fsrs_parameters(*pool, account()).has_value(), c.ok);
    if (c.stored == "<none>") {
      EXPECT_EQ(stored_value(), "<no row>");
    } else if (c.stored == "<kept>") {
      EXPECT_EQ(stored_value(), before);
    } else {
      EXPECT_EQ(stored_value(), c.stored);
    }
  }
  // Another user's key is not touched by this account's pull.
  ASSERT_TRUE(db::put_setting(*pool, db::fsrs_parameters_key("someone-else"), "{}").has_value());
  // The fake still gives the last case's empty answer, so this pull takes the deleting path.
  ASSERT_TRUE(sync_fsrs_parameters(*pool, account()).has_value());
  EXPECT_EQ(scalar("SELECT value FROM settings WHERE key = 'fsrs_parameters:someone-else'"), "{}");
  api_->add_fault({.method = "GET", .path = "/reviews/parameters", .status = 500, .body = "{}"});
  EXPECT_FALSE(sync_fsrs_parameters(*pool, account()).has_value());
}

}  // namespace
}  // namespace pellum::flash::fsrs_parameters
