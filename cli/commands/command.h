// What every command of norvakit shares: its failure line and exit status,
// the module folders and --path, the -v flag, and where the objects'
// console lines go.
#pragma once

#include "embedded/loader/loader.h"
#ifdef NORVAKIT_HAS_PREVIEW
#include "engine/binaural.h"
#endif
#ifdef NORVAKIT_HAS_PICTURES
#include "engine/picture.h"
#endif

#include <cstdio>
#include <string>
#include <vector>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace norvakit {

constexpr int FAILED = 1;
constexpr int INTERRUPTED = 130;

// Prints "norvakit: TEXT" on stderr; the exit status of a failed command
// (130 once a render was interrupted by a signal).
int fail(const std::string& text);

void print_line(std::FILE* to, const std::string& text, const char* indent = "");

// The module folders searched after those of --path, in order.
std::vector<std::string> default_module_dirs();

// Adds the --path folders, then the default ones, to the module path.
void add_module_paths(const std::vector<std::string>& user);

// The class a box text names, or empty.
std::string class_of(const std::string& box);

// " (did you mean NAME?)" when the box's class is on no searched folder and
// a class on them is near it; else empty.
std::string class_hint(const std::string& box);

// "Modules (CLASS.so) are looked up ...": the end of the help texts.
std::string module_dirs_help();

// "--path DIR" (repeatable), refused unless DIR is an existing folder.
CLI::Option* add_path_option(CLI::App* command, std::vector<std::string>* paths);

// "-v,--verbose": the objects' posts too, not only their errors.
CLI::Option* add_verbose_flag(CLI::App* command);
bool verbose_posts();  // whether it was given

// The objects' console lines to stderr as they happen: errors always,
// posts only with -v.
void show(const embedded::ConsoleLine& line);
void console_to_stderr();

// While an object made to be asked something lives, its console lines are
// held back: the lines of a module that it loaded belong to the run, and
// all of them when the object could not be made.
class Probing {
 public:
  explicit Probing(const std::string& box);
  ~Probing();
  Probing(const Probing&) = delete;
  Probing& operator=(const Probing&) = delete;
  embedded::Instance* create(long sample_rate, std::string* error);

 private:
  std::string box_, name_;
  bool loaded_;
  bool failed_ = false;
  std::vector<embedded::ConsoleLine> lines_;
};

// A progress line only for a person watching the terminal.
bool show_progress(bool quiet);

#ifdef NORVAKIT_HAS_PREVIEW
// The outlet count and, unless `out` is null, the loudspeakers' directions
// of an object made from the box for the purpose, its console lines kept
// off stderr.
bool object_directions(const std::string& box, long sample_rate,
                       std::vector<std::pair<int, engine::Direction>>* out, int* outlets, std::string* error);
#endif

#ifdef NORVAKIT_HAS_PICTURES
// Makes an object from the box at this rate, sends `sends` to inlet 0,
// measures it and draws the picture to `output`. False with a reason.
bool plot_to(const std::string& box, const std::vector<std::string>& sends, const std::vector<double>& distances,
             engine::Chart chart, long sample_rate, const std::string& output, std::string* error);
#endif

}  // namespace norvakit
