// norvakit: renders, describes and demonstrates plug-ins through the
// embedded host. Parses the command line and hands over to the command it
// names (cli/commands/, one command a file).
#include "cli/commands/command.h"
#include "cli/commands/commands.h"
#include "cli/suggestions.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace norvakit;

namespace {

int run(int argc, char** argv) {
  CLI::App app{"norvakit " NORVAKIT_VERSION ": runs the family's plug-ins outside a patcher.", "norvakit"};
  app.set_version_flag("--version", "norvakit " NORVAKIT_VERSION);
  app.require_subcommand(1);
  app.failure_message([](const CLI::App* top, const CLI::Error& e) {
    // A mistyped long option: the nearest of the command's own.
    if (dynamic_cast<const CLI::ExtrasError*>(&e)) {
      const std::vector<CLI::App*> used = top->get_subcommands();
      const CLI::App* app = used.empty() ? top : used[0];
      std::vector<std::string> names{"--help"};
      for (const CLI::Option* opt : app->get_options())
        for (const std::string& n : opt->get_lnames()) names.push_back("--" + n);
      for (const std::string& a : app->remaining())
        if (a.rfind("--", 0) == 0) {
          const std::string word = a.substr(0, a.find('='));
          if (std::find(names.begin(), names.end(), word) != names.end()) continue;
          return "norvakit: unknown option " + word + did_you_mean(word, names) + " (see norvakit " +
                 (app == top ? "" : app->get_name() + " ") + "--help)\n";
        }
    }
    std::string text = std::string("norvakit: ") + e.what();
    // Unquoted box arguments are the likely extras when none looks like an option.
    if (dynamic_cast<const CLI::ExtrasError*>(&e) && text.find(" -") == std::string::npos)
      text += " (quote the box text, e.g. \"orvel~ 8 p\")";
    return text + " (see --help)\n";
  });
  app.footer(
      "Examples:\n"
      "  norvakit list\n"
      "  norvakit render \"orvel~ 8 p\" --in 0=sine:440 --in 1=dc:1 --in 2=saw:0.25:0:360 --seconds 8 -o turn.wav\n"
#ifdef NORVAKIT_HAS_PICTURES
      "  norvakit plot \"halmo~ 8\" --distance 0.25,1,2 -o halmo.png\n"
#endif
      "  norvakit info \"octel~\"\n"
      "  norvakit gains \"orvel~ 4 p\" \"1 90\"\n"
#if defined(NORVAKIT_HAS_PREVIEW) && defined(NORVAKIT_HAS_PICTURES)
      "  norvakit demo demos\n"
#endif
#ifdef NORVAKIT_HAS_LIVE
      "  norvakit live \"orvel~ 8 p\" --inputs system:capture_1 --outputs system:playback_ --http 8080\n"
#endif
      "'norvakit COMMAND --help' tells more of each.\n\n" +
      module_dirs_help());

  RenderOptions render_options;
  InfoOptions info_options;
  ListOptions list_options;
  GainsOptions gains_options;
  CLI::App* render = add_render_command(app, &render_options);
  CLI::App* info = add_info_command(app, &info_options);
#ifdef NORVAKIT_HAS_PICTURES
  PlotOptions plot_options;
  CLI::App* plot = add_plot_command(app, &plot_options);
#endif
  CLI::App* list = add_list_command(app, &list_options);
#if defined(NORVAKIT_HAS_PREVIEW) && defined(NORVAKIT_HAS_PICTURES)
  DemoOptions demo_options;
  CLI::App* demo = add_demo_command(app, &demo_options);
#endif
  CLI::App* gains = add_gains_command(app, &gains_options);
#ifdef NORVAKIT_HAS_LIVE
  LiveArguments live_options;
  CLI::App* live = add_live_command(app, &live_options);
#endif

  // The first word that is not an option names the command.
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    if (word == "-h" || word == "--help" || word == "--version") break;
    std::vector<std::string> names{"--help", "--version"};
    if (word.size() > 1 && word[0] == '-')
      return fail("unknown option " + word + did_you_mean(word, names) + " (see --help)");
    names.clear();
    for (const CLI::App* sub : app.get_subcommands(nullptr)) names.push_back(sub->get_name());
    if (std::find(names.begin(), names.end(), word) == names.end())
      return fail("unknown command \"" + word + "\"" + did_you_mean(word, names) + " (see --help)");
    break;
  }
  // CLI11's own exit codes (105, 109...) would tell a script nothing more
  // than "usage error": every error exits 1, help and version 0.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : FAILED;
  }

  if (*render) return run_render(render_options);
  if (*info) return run_info(info_options);
#ifdef NORVAKIT_HAS_PICTURES
  if (*plot) return run_plot(plot_options);
#endif
  if (*list) return run_list(list_options);
#if defined(NORVAKIT_HAS_PREVIEW) && defined(NORVAKIT_HAS_PICTURES)
  if (*demo) return run_demo(demo_options);
#endif
  if (*gains) return run_gains(gains_options);
#ifdef NORVAKIT_HAS_LIVE
  if (*live) return run_live(live_options);
#endif
  return FAILED;  // require_subcommand(1) leaves none unnamed
}

}  // namespace

// What went to standard output counts only once it is written: a full disk
// or a closed pipe under a table or a help text is a failure too.
int main(int argc, char** argv) {
  // A live run can be stopped from its first instant, before its options
  // are read.
#ifdef NORVAKIT_HAS_LIVE
  if (argc > 1 && std::strcmp(argv[1], "live") == 0) norvakit::live::catch_stop_signals();
#endif
  const int status = run(argc, argv);
  errno = 0;
  if (status == 0 && (std::fflush(stdout) != 0 || std::ferror(stdout))) {
    // An earlier failed flush leaves only the error flag, not its errno.
    const int failure = errno;
    std::fprintf(stderr, "norvakit: cannot write standard output: %s\n",
                 failure ? std::strerror(failure) : "a write failed");
    return FAILED;
  }
  return status;
}
