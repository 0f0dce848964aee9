// The writer's shortest floats against an outside peer: Python's repr() for 64-bit
// values and numpy.float32's str() for 32-bit ones (testdata/float_table.txt, made by
// testdata/float_table.py). Notation differs between the peers and the writer (1e+16
// against 1e16), so digits and exponent are compared, and each text must read back to
// the same bits.
#include <charconv>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "base/json_writer.h"

namespace base::json {
namespace {

// Sign, significant digits without leading/trailing zeros, and the power of ten of the
// last digit: "1.50e-7" gives {false, "15", -8}.
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
  bool operator==(const Decimal&) const = default;
};

Decimal normalize(std::string_view s) {
  Decimal d;
  if (!s.empty() && s[0] == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  long exp = 0;
  if (auto e = s.find_first_of("eE"); e != std::string_view::npos) {
    exp = std::stol(std::string(s.substr(e + 1)));
    s = s.substr(0, e);
  }
  long frac = 0;
  bool after_point = false;
  for (char c : s) {
    if (c == '.') {
      after_point = true;
      continue;
    }
    d.digits.push_back(c);
    if (after_point) ++frac;
  }
  exp -= frac;
  size_t lead = d.digits.find_first_not_of('0');
  d.digits = lead == std::string::npos ? "" : d.digits.substr(lead);
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++exp;
  }
  d.exponent = d.digits.empty() ? 0 : exp;
  return d;
}

TEST(JsonFloats, ShortestAgainstPythonAndNumpy) {
  std::ifstream in(std::string(KELVA_SOURCE_DIR) + "/packages/base/src/testdata/float_table.txt");
  ASSERT_TRUE(in) << "float_table.txt missing";
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string dhex, drepr, fhex, fstr;
    fields >> dhex >> drepr >> fhex >> fstr;
    uint64_t dbits = std::stoull(dhex, nullptr, 16);
    uint32_t fbits = static_cast<uint32_t>(std::stoul(fhex, nullptr, 16));
    double d;
    float f;
    std::memcpy(&d, &dbits, sizeof d);
    std::memcpy(&f, &fbits, sizeof f);
    SCOPED_TRACE(line);

    std::string ours = format_f64(d);
    EXPECT_EQ(normalize(ours), normalize(drepr)) << ours;
    double back = 0;
    std::from_chars(ours.data(), ours.data() + ours.size(), back);
    EXPECT_EQ(std::memcmp(&back, &d, sizeof d), 0) << ours;

    std::string ours32 = format_f32(f);
    EXPECT_EQ(normalize(ours32), normalize(fstr)) << ours32;
    float back32 = 0;
    std::from_chars(ours32.data(), ours32.data() + ours32.size(), back32);
    EXPECT_EQ(std::memcmp(&back32, &f, sizeof f), 0) << ours32;
    ++rows;
  }
  EXPECT_GT(rows, 500);
}

TEST(JsonFloats, Layout) {
  const std::pair<double, std::string_view> f64[] = {
      {5.0, "5.0"},
      {1e16, "1e16"},
      {1e15, "1000000000000000.0"},
      {1.5e-7, "1.5e-7"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {0.1, "0.1"},
      {-0.0, "-0.0"},
      {123.456, "123.456"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& [v, want] : f64) EXPECT_EQ(format_f64(v), want);
  const std::pair<float, std::string_view> f32[] = {
      {0.4f, "0.4"}, {1.0f, "1.0"}, {1e13f, "1e13"}, {1e12f, "1000000000000.0"}, {1e-6f, "0.000001"}, {1e-7f, "1e-7"},
  };
  for (const auto& [v, want] : f32) EXPECT_EQ(format_f32(v), want);
}

}  // namespace
}  // namespace base::json
