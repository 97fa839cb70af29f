// The norvakit program as a user runs it: a fresh folder per test, the
// program's exit status and what it wrote to stdout and stderr, and sound
// files read back with libsndfile.
#pragma once

#include "tests/support/child.h"
#include "tests/support/sound.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace norvakit::cli_test {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;  // exit code, or 128 + signal
  std::string out, err;
};

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program run in `dir` with `env` set, its stdout on `out` (-1:
// stdout.log) and stderr in stderr.log; `as` runs in the child before it
// starts (false: exit 126).
inline pid_t spawn_with(const fs::path& dir, const std::vector<std::string>& args, int out,
                        const std::vector<std::pair<std::string, std::string>>& env, bool (*as)()) {
  child::Options o;
  o.argv = {NORVAKIT_EXE};
  o.argv.insert(o.argv.end(), args.begin(), args.end());
  o.dir = dir, o.env = env;
  o.out = out >= 0 ? child::Sink::descriptor(out) : child::Sink("stdout.log");
  o.err = "stderr.log";
  o.before = as;
  return child::start(o);
}

inline pid_t spawn(const std::vector<std::string>& args, const fs::path& dir,
                   const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return spawn_with(dir, args, -1, env, nullptr);
}

inline pid_t spawn_on(const fs::path& dir, const std::vector<std::string>& args, int out, bool (*as)() = nullptr) {
  return spawn_with(dir, args, out, {}, as);
}

inline Outcome finish(pid_t pid, const fs::path& dir) {
  Outcome r;
  r.status = child::wait(pid);
  r.out = slurp(dir / "stdout.log");
  r.err = slurp(dir / "stderr.log");
  fs::remove(dir / "stdout.log");
  fs::remove(dir / "stderr.log");
  return r;
}

using sound::read_sound;
using sound::Sound;

// A 16-bit WAV at 44.1 kHz of `frames` frames, every sample 0.25.
inline void make_wav(const fs::path& p, int channels, long frames) {
  sound::write_sound(p, channels, 44100, std::vector<double>(static_cast<std::size_t>(frames * channels), 0.25),
                     SF_FORMAT_WAV | SF_FORMAT_PCM_16);
}

class Program : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/norvakit-cli-XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir = name;
  }
  void TearDown() override { fs::remove_all(dir); }

  Outcome run(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env = {}) {
    return finish(spawn(args, dir, env), dir);
  }
  void write(const std::string& name, const std::string& text) { std::ofstream(dir / name) << text; }
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::string last_line(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
  }

  fs::path dir;
};

// A command line as a shell splits it: words between spaces or tabs,
// 'single' or "double" quoted (taken as they stand), a backslash outside
// quotes taking the next character.
inline std::vector<std::string> shell_words(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
      else word += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      in_word = true;
    } else if (c == '\\' && i + 1 < line.size()) {
      word += line[++i];
      in_word = true;
    } else if (c == ' ' || c == '\t') {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

}  // namespace norvakit::cli_test
