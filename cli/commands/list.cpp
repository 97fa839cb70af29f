/*
 * Walks the module folders and prints a line for each class file found, with the inlet and outlet
 * counts of an object created from the bare class name. Each module is really loaded and tried, so
 * one that fails is listed with its reason instead of being left out. Console lines are swallowed
 * meanwhile to keep the list readable.
 */
#include "cli/commands/commands.h"

#include "cli/commands/command.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace norvakit {

CLI::App* add_list_command(CLI::App& app, ListOptions* o) {
  CLI::App* list = app.add_subcommand("list", "List the classes found on the module path, one a line.");
  add_path_option(list, &o->paths);
  return list;
}

int run_list(const ListOptions& o) {
  // The folders of --path come first, both for the loader and for the walk below, so the list
  // follows the search order.
  std::vector<std::string> dirs = o.paths;
  for (const std::string& d : default_module_dirs()) dirs.push_back(d);
  for (const std::string& d : dirs) embedded::add_module_path(d);
  std::vector<embedded::ConsoleLine> ignored;
  embedded::console_set_listener([&ignored](const embedded::ConsoleLine& l) { ignored.push_back(l); });
  std::vector<std::string> seen;
  int found = 0;
  for (const std::string& d : dirs) {
    std::error_code ec;
    std::vector<fs::path> modules;
    // A folder that is missing or cannot be opened gives an empty walk and is passed over.
    for (const auto& e : fs::directory_iterator(d, ec))
      if (e.path().extension() == ".so") modules.push_back(e.path());
    // Directory order is unspecified; sorting keeps the output the same from run to run.
    std::sort(modules.begin(), modules.end());
    for (const fs::path& p : modules) {
      const std::string name = p.stem().string();
      // The first folder wins: with x.so in two folders only the earlier is listed, even if it
      // fails to load, since the name is noted before the attempt.
      if (std::find(seen.begin(), seen.end(), name) != seen.end()) continue;
      seen.push_back(name);
      std::string why, what;
      embedded::Instance* object = nullptr;
      if (!embedded::load_module(p.string(), &why)) what = "cannot load: " + why;
      else if (!(object = embedded::create(name, &why))) what = "cannot create: " + why;
      else
        what = std::to_string(object->inlets) + " signal inlets, " + std::to_string(object->outlets) +
               " outlets by default";
      if (object) embedded::destroy(object);
      std::printf("%-14s %-40s %s\n", name.c_str(), what.c_str(), p.string().c_str());
      // Modules that failed count too, so exit status 1 means that no .so file was found at all.
      ++found;
    }
  }
  // The listener refers to the local vector and must be gone before the function returns.
  embedded::console_set_listener(nullptr);
  if (found == 0) return fail("no modules (CLASS.so) found in " + std::to_string(dirs.size()) + " folders");
  return 0;
}

}  // namespace norvakit
