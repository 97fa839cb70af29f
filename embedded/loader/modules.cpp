// Modules loaded with dlopen, and objects created from box texts.
#include "embedded/loader/loader.h"
#include "embedded/loader/loader_internal.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <map>
#include <set>

namespace embedded {
namespace {

using FnMain = int (*)(void);

// State shared by the functions below for the life of the process. paths is searched in the order
// the folders were added.
struct Modules {
  std::vector<std::string> paths;
  std::set<std::string> loaded;  // real paths already loaded
  std::map<std::string, std::vector<ConsoleLine>> load_lines;  // by class name
};

Modules& modules() {
  static Modules m;
  return m;
}

}  // namespace

void add_module_path(const std::string& dir) { modules().paths.push_back(dir); }

bool load_module(const std::string& path, std::string* error) {
  char resolved[PATH_MAX];
  // The resolved path is the key of the loaded set, so two spellings of a path, or a symbolic link
  // and its target, count as one module.
  if (!realpath(path.c_str(), resolved)) {
    if (error) *error = "cannot find module " + path;
    return false;
  }
  if (modules().loaded.count(resolved)) return true;
  // RTLD_NOW makes unresolved functions fail here instead of at a later call; RTLD_LOCAL keeps one
  // module's symbols, such as its main, from resolving those of the next.
  void* handle = dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    if (error) *error = std::string("cannot load module ") + path + ": " + dlerror();
    return false;
  }
  auto entry = reinterpret_cast<FnMain>(dlsym(handle, "main"));
  if (!entry) {
    if (error) *error = "module " + path + " exports no main";
    dlclose(handle);
    return false;
  }
  // Recorded before main runs, so main is not entered again for this file whatever it returns.
  modules().loaded.insert(resolved);
  // Relies on new classes being appended to all_classes(): with 3 known before and 2 registered by
  // main, entries 3 and 4 are this module's, and each gets the same copy of the lines.
  const std::size_t known = all_classes().size();
  std::vector<ConsoleLine> lines;
  console_copy = &lines;
  entry();
  console_copy = nullptr;
  const std::vector<t_class*> classes = all_classes();
  for (std::size_t i = known; i < classes.size(); ++i) modules().load_lines[class_name_of(classes[i])] = lines;
  return true;
}

std::vector<ConsoleLine> load_lines(std::string_view name) {
  auto it = modules().load_lines.find(std::string(name));
  return it == modules().load_lines.end() ? std::vector<ConsoleLine>{} : it->second;
}

Instance* create(std::string_view box, std::string* error) {
  std::vector<t_atom> atoms = parse_atoms(box);
  if (atoms.empty() || atoms[0].a_type != A_SYM) {
    if (error) *error = "a box text starts with a class name";
    return nullptr;
  }
  std::string name = atoms[0].a_w.w_sym->s_name;
  // A class that is already registered wins over any file in the module folders.
  t_class* c = box_class(name);
  // A class name names a file in a module folder, never one elsewhere.
  const bool file_name = name.find('/') == std::string::npos;
  // Ends at the first folder whose module registers the class. A module that loads without
  // registering it lets the search go on, but one that fails to load ends it with that error.
  for (std::size_t i = 0; !c && file_name && i < modules().paths.size(); ++i) {
    std::string file = modules().paths[i] + "/" + name + ".so";
    if (access(file.c_str(), R_OK) != 0) continue;
    std::string why;
    if (!load_module(file, &why)) {
      if (error) *error = why;
      return nullptr;
    }
    c = box_class(name);
  }
  if (!c) {
    if (error) *error = "no such object: " + name;
    return nullptr;
  }
  // The class name goes in as the symbol, and only the atoms after it are arguments.
  Instance* inst = construct(c, atoms[0].a_w.w_sym, std::vector<t_atom>(atoms.begin() + 1, atoms.end()));
  if (!inst && error) *error = "could not create " + name;
  return inst;
}

}  // namespace embedded
