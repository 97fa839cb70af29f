#include "tests/support/child.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace norvakit::child {
namespace {

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// `true` with one thing changed.
template <typename F>
Options with(F change) {
  Options o;
  o.argv = {"true"};
  change(o);
  return o;
}

class Child : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/norvakit-child-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override { fs::remove_all(dir_); }

  Options shell(const std::string& script) {
    Options o;
    o.argv = {"sh", "-c", script};
    o.dir = dir_;
    return o;
  }

  fs::path dir_;
};

TEST_F(Child, OutputAndErrorInOneFileKeepEachLineInTurn) {
  Options o = shell("echo one; echo two >&2; echo three");
  o.out = o.err = "both.log";  // in the child's folder
  ASSERT_EQ(run(o), 0);
  EXPECT_EQ(slurp(dir_ / "both.log"), "one\ntwo\nthree\n");
  o.out = o.err = Sink(dir_ / "both.log", true);
  ASSERT_EQ(run(o), 0);
  EXPECT_EQ(slurp(dir_ / "both.log"), "one\ntwo\nthree\none\ntwo\nthree\n");
  o.out = "out.log", o.err = "err.log";
  ASSERT_EQ(run(o), 0);
  EXPECT_EQ(slurp(dir_ / "out.log"), "one\nthree\n");
  EXPECT_EQ(slurp(dir_ / "err.log"), "two\n");
}

TEST_F(Child, InputIsThePipeGivenOrNothing) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  Options o = shell("read line; echo \"got $line\"; cat");
  o.out = "out.log", o.in = fds[0];
  const pid_t pid = start(o);
  close(fds[0]);
  ASSERT_EQ(write(fds[1], "a line\nmore\n", 12), 12);
  close(fds[1]);
  EXPECT_EQ(wait(pid, 10), 0);
  EXPECT_EQ(slurp(dir_ / "out.log"), "got a line\nmore\n");
  // Without one, standard input ends at once rather than waiting on the test's.
  o.in = -1;
  EXPECT_EQ(wait(start(o), 10), 0);
  EXPECT_EQ(slurp(dir_ / "out.log"), "got \n");
}

TEST_F(Child, RunsInItsFolderWithTheEnvironmentAdded) {
  setenv("NVK_CHILD_KEPT", "kept", 1);
  Options o = shell("echo \"$NVK_CHILD_KEPT $NVK_CHILD_ADDED $(pwd)\"");
  o.env = {{"NVK_CHILD_ADDED", "added"}, {"NVK_CHILD_KEPT", "over"}};
  o.out = "out.log";
  ASSERT_EQ(run(o), 0);
  EXPECT_EQ(slurp(dir_ / "out.log"), "over added " + fs::canonical(dir_).string() + "\n");
  unsetenv("NVK_CHILD_KEPT");
}

TEST_F(Child, WhatCannotStartSaysSoInItsExitCode) {
  const struct {
    const char* what;
    Options options;
    int code;
  } cases[] = {
      {"exit code", shell("exit 3"), 3},
      {"no such program", with([](Options& o) { o.argv = {"nvk-no-such-program"}; }), 127},
      {"no such folder", with([](Options& o) { o.dir = "/nonexistent/nvk"; }), 126},
      {"no such namespace", with([](Options& o) { o.netns = "nvk-no-such-namespace"; }), 126},
      {"refused before", with([](Options& o) { o.before = [] { return false; }; }), 126},
      {"killed", shell("kill -9 $$"), 128 + SIGKILL},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.options), c.code) << c.what;
}

TEST_F(Child, StopEndsItByPidAndKillsWhatIgnoresTheSignal) {
  const pid_t sleeper = start(shell("exec sleep 30"));
  EXPECT_EQ(wait(sleeper, 0.1), -1);  // still running
  EXPECT_EQ(stop(sleeper), 128 + SIGTERM);
  EXPECT_EQ(stop(sleeper), -1);  // reaped: nothing is sent to its pid
  // A signal ignored stays so across exec.
  Options o = shell("trap '' TERM; echo ready; exec sleep 30");
  o.out = "out.log";
  const pid_t stubborn = start(o);
  for (int i = 0; i < 1000 && slurp(dir_ / "out.log").empty(); ++i) usleep(10000);
  EXPECT_EQ(stop(stubborn, SIGTERM, 0.3), 128 + SIGKILL);
}

TEST_F(Child, EndsWithTheThreadThatStartedIt) {
  pid_t pid = -1;
  std::thread([&] { pid = start(shell("exec sleep 30")); }).join();
  EXPECT_EQ(wait(pid, 10), 128 + SIGTERM);
}

}  // namespace
}  // namespace norvakit::child
