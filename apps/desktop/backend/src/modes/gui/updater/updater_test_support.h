// Release signing for the updater's tests: a minisign key pair made at test time and
// signatures made by the minisign tool itself.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace kelva_lib::modes::gui::updater::testing {

class SigningKey {
 public:
  // A fresh unencrypted key pair in `dir`; failures are test failures.
  explicit SigningKey(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    run({"-G", "-f", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
    const auto lines = test_support::split_lines(test_support::read_file(dir_ / "key.pub"));
    if (lines.size() >= 2) public_key_ = lines[1];
    EXPECT_FALSE(public_key_.empty()) << "minisign made no public key";
  }

  // The base64 key line.
  const std::string& public_key() const { return public_key_; }

  // The trusted comment that binds a release of this product and target to `version`.
  static std::string release_comment(const std::string& version) { return "kelva " + version + " linux x86_64"; }

  // The .minisig text for `bytes`: prehashed by default, the legacy form when `legacy`.
  std::string sign(const std::string& bytes, bool legacy = false, const std::string& trusted = "kelva test") const {
    const auto file = dir_ / ("signed-" + std::to_string(++count_));
    test_support::write_file(file, bytes);
    std::vector<std::string> args = {
        "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(), "-x", file.string() + ".minisig", "-t", trusted};
    if (legacy) args.push_back("-l");
    run(args);
    return test_support::read_file(file.string() + ".minisig");
  }

 private:
  void run(const std::vector<std::string>& args) const {
    std::map<std::string, std::string> env = {{"PATH", "/usr/bin:/bin"}, {"HOME", dir_.string()}};
    auto r = test_support::run_process("/usr/bin/minisign", args, env, dir_);
    ASSERT_EQ(r.exit_code, 0) << "minisign failed (scripts/setup installs it): " << r.stderr_text;
  }

  std::filesystem::path dir_;
  std::string public_key_;
  mutable int count_ = 0;
};

}  // namespace kelva_lib::modes::gui::updater::testing
