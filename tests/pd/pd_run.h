// What the tests inside a real Pd share: a patch written as Pd saves it,
// a fresh folder, Pd run in batch mode with the build's externals, and the
// files and console lines it leaves.
#pragma once

#include "tests/support/child.h"
#include "tests/support/sound.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace pdrun {

// A canvas in Pd's file format. Objects are numbered from 0 in the order
// they are added, as connections and canvas messages count them.
class PdPatch {
 public:
  int add(const std::string& text) {
    lines_ << "#X " << text << ";\n";
    return count_++;
  }
  // Pd orders inlet~ and outlet~ objects by x.
  int object(const std::string& text, int x = 10) {
    return add("obj " + std::to_string(x) + " " + std::to_string(10 + 20 * count_) + " " + text);
  }
  int message(const std::string& text) { return add("msg 10 " + std::to_string(10 + 20 * count_) + " " + text); }
  // A subpatch "pd NAME" holding `inner`: one object here, its own
  // numbering inside, and a canvas that messages reach as pd-NAME.
  int subpatch(const std::string& name, const PdPatch& inner) {
    lines_ << "#N canvas 0 0 600 400 " << name << " 0;\n" << inner.body();
    lines_ << "#X restore 10 " << 10 + 20 * count_ << " pd " << name << ";\n";
    return count_++;
  }
  void connect(int from, int outlet, int to, int inlet) {
    links_ << "#X connect " << from << " " << outlet << " " << to << " " << inlet << ";\n";
  }
  std::string body() const { return lines_.str() + links_.str(); }
  std::string text() const { return "#N canvas 0 0 800 600 12;\n" + body(); }

 private:
  std::ostringstream lines_, links_;
  int count_ = 0;
};

// The patch's ending: a bang on the returned object writes the arrays
// `names` (" a0 a1 ...") into FOLDER/out.wav, then quits Pd.
inline int write_and_quit(PdPatch& p, const std::string& folder, const std::string& names) {
  const int last = p.object("t b b");
  const int write = p.message("write -wave -bytes 4 " + folder + "/out.wav" + names);
  const int writer = p.object("soundfiler");
  const int quit = p.message("\\; pd quit");
  p.connect(last, 1, write, 0);
  p.connect(write, 0, writer, 0);
  p.connect(last, 0, quit, 0);
  return last;
}

inline std::vector<std::string> read_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

inline std::string fresh_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "norvakit-pd-XXXXXX").string();
  if (!mkdtemp(pattern.data())) return {};
  return pattern;
}

// Runs patches in `pd -batch` at this sample rate with the build's
// externals (sanitizer runtimes preloaded in a sanitized build); the
// console lines it wrote. The test fails when Pd exits other than 0, or
// runs past a minute.
inline std::vector<std::string> run_pd(const std::string& dir, const std::vector<std::string>& patches, int rate) {
  namespace child = norvakit::child;
  child::Options pd;
  pd.argv = {PD_EXECUTABLE, "-nogui", "-nosound", "-nrt", "-batch", "-noprefs", "-stderr", "-r", std::to_string(rate),
             "-path", NORVAKIT_PD_DIR};
  pd.argv.insert(pd.argv.end(), patches.begin(), patches.end());
  // Pd's own leaks at exit are not ours.
  if (*PD_PRELOAD) pd.env = {{"LD_PRELOAD", PD_PRELOAD}, {"ASAN_OPTIONS", "detect_leaks=0"}};
  pd.out = child::Sink::descriptor(STDOUT_FILENO);
  pd.err = dir + "/console.txt";
  const pid_t pid = child::start(pd);
  int status = child::wait(pid, 60);
  std::string command;
  for (const std::string& a : pd.argv) command += (command.empty() ? "" : " ") + a;
  if (status < 0) ADD_FAILURE() << "still running after a minute: " << command, status = child::stop(pid);
  EXPECT_EQ(status, 0) << command;
  return read_lines(dir + "/console.txt");
}

// The channels of a sound file, each as 32-bit floats exactly as stored
// (NaN and infinities included).
inline std::vector<std::vector<float>> read_wave(const std::string& path) {
  return sound::read_sound(path).channels<float>();
}

// Pd's error lines, and boxes it could not create.
inline std::vector<std::string> errors_in(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.rfind("error", 0) == 0 || l.find("couldn't create") != std::string::npos) out.push_back(l);
  return out;
}

}  // namespace pdrun
