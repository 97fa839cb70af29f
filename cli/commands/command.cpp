#include "cli/commands/command.h"

#include "embedded/console_text/macroman.h"
#include "cli/suggestions.h"
#include "engine/render.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace norvakit {

using namespace norvakit::engine;
namespace {

std::vector<std::string> searched;  // the module folders, in order
bool verbose = false;

}  // namespace

int fail(const std::string& text) {
  std::fprintf(stderr, "norvakit: %s\n", text.c_str());
  return render_interrupted() ? INTERRUPTED : FAILED;
}

void print_line(std::FILE* to, const std::string& text, const char* indent) {
  std::fprintf(to, "%s%s\n", indent, text.c_str());
}

// Module folders after those of --path: the install tree's, found from the
// executable (PREFIX/bin/norvakit beside PREFIX/lib/norvakit/modules), and
// the build tree's only for the build tree's own executable, so that an
// installed norvakit never loads modules from wherever it was built.
std::vector<std::string> default_module_dirs() {
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  // Without the executable's path neither tree can be ruled out, so both folders are offered, the
  // installed one first.
  if (ec) return {NORVAKIT_INSTALLED_MODULE_DIR, NORVAKIT_MODULE_DIR};
  // Compares the folders themselves rather than their spelling, so a symlinked path still matches.
  // If the build folder no longer exists the call sets ec and gives false, which leads to the
  // installed case.
  if (fs::equivalent(exe.parent_path(), NORVAKIT_BUILD_BIN_DIR, ec)) return {NORVAKIT_MODULE_DIR};
  return {(exe.parent_path() / NORVAKIT_MODULE_DIR_FROM_BIN).lexically_normal().string()};
}

void add_module_paths(const std::vector<std::string>& user) {
  // The list mirrors what the loader was given, in the same order; class_hint draws its candidates
  // from it and has none before this has run.
  for (const std::string& d : user) embedded::add_module_path(d), searched.push_back(d);
  for (const std::string& d : default_module_dirs()) embedded::add_module_path(d), searched.push_back(d);
}

std::string class_of(const std::string& box) {
  const std::vector<t_atom> atoms = embedded::parse_atoms(box);
  // A box that is empty or starts with a number, such as "4 p", names no class and gives "".
  return atoms.empty() || atoms[0].a_type != A_SYM ? "" : atoms[0].a_w.w_sym->s_name;
}

std::string class_hint(const std::string& box) {
  const std::string name = class_of(box);
  // When the class exists the failure had another cause, such as its arguments, and a spelling
  // hint would mislead.
  return name.empty() || embedded::class_exists(name) ? "" : did_you_mean(name, module_classes(searched));
}

std::string module_dirs_help() {
  std::string text = "Modules (CLASS.so) are looked up in the --path folders, in order, then in:";
  for (const std::string& d : default_module_dirs()) text += "\n  " + d;
  return text;
}

// A mistyped folder would only hide modules.
CLI::Option* add_path_option(CLI::App* command, std::vector<std::string>* paths) {
  static const CLI::Validator folder(
      [](std::string& dir) {
        std::error_code ec;
        const fs::file_status st = fs::status(dir, ec);
        if (!fs::exists(st)) return "no such folder " + dir;
        return fs::is_directory(st) ? std::string() : dir + " is not a folder";
      },
      "");
  // Each --path takes exactly one value; otherwise the option would swallow the positional
  // arguments after it.
  return command->add_option("--path", *paths, "Also look for modules in this folder (repeatable)")
      ->allow_extra_args(false)->type_name("DIR")->check(folder);
}

CLI::Option* add_verbose_flag(CLI::App* command) {
  return command->add_flag("-v,--verbose", verbose,
                           "Also the objects' console posts (module banners, reports); errors always show");
}

void show(const embedded::ConsoleLine& line) {
  if (verbose || line.kind == embedded::ConsoleLine::Error) print_line(stderr, console_line_text(line));
}

bool verbose_posts() { return verbose; }

void console_to_stderr() { embedded::console_set_listener(show); }

// loaded_ must be read before create() can load the module, as the destructor compares against it.
// The listener keeps a pointer to this object, hence no copies.
Probing::Probing(const std::string& box) : box_(box), name_(class_of(box)), loaded_(embedded::class_exists(name_)) {
  embedded::console_set_listener([this](const embedded::ConsoleLine& l) { lines_.push_back(l); });
}

// The listener is replaced first, since the old one writes into lines_. What comes back is the
// stderr listener, not whichever was set before, so a command with a listener of its own has to
// set it again.
Probing::~Probing() {
  console_to_stderr();
  if (failed_)
    for (const embedded::ConsoleLine& l : lines_) show(l);
  else if (!loaded_ && embedded::class_exists(name_))
    for (const embedded::ConsoleLine& l : embedded::load_lines(name_)) show(l);
}

embedded::Instance* Probing::create(long sample_rate, std::string* error) {
  embedded::Instance* object = create_object(box_, sample_rate, error);
  failed_ = !object;
  return object;
}

bool show_progress(bool quiet) { return !quiet && isatty(STDERR_FILENO); }

#ifdef NORVAKIT_HAS_PREVIEW
bool object_directions(const std::string& box, long sample_rate, std::vector<std::pair<int, Direction>>* out,
                       int* outlets, std::string* error) {
  embedded::Instance* probe = nullptr;
  {
    Probing probing(box);
    if ((probe = probing.create(sample_rate, error))) {
      *outlets = probe->outlets;
      if (out) *out = directions_of(loudspeakers(*probe));
      embedded::destroy(probe);
    }
  }
  if (probe && out && out->empty()) *error = "cannot tell where " + box + " puts its loudspeakers: give --layout";
  return probe && (!out || !out->empty());
}
#endif

}  // namespace norvakit
