#include "cli/commands/commands.h"

#include "cli/commands/command.h"
#include "embedded/console_text/macroman.h"
#include "engine/render.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace norvakit {

using namespace norvakit::engine;

CLI::App* add_info_command(CLI::App& app, InfoOptions* o) {
  CLI::App* info = app.add_subcommand(
      "info", "Describe an object: its creation lines, inlets and outlets, messages and get_info report.");
  info->add_option("BOXTEXT", o->box, "The class and its arguments, e.g. \"orvel~ 8 p 0.5 20\"")->required();
  info->add_option("--sr", o->sample_rate, "Sample rate in Hz at creation")
      ->check(CLI::Range(1L, static_cast<long>(INT_MAX)))->capture_default_str();
  add_path_option(info, &o->paths);
  info->footer("Examples:\n  norvakit info \"orvel~ 8 p\"\n  norvakit info \"poly.halmo~ 4 8 p\"");
  return info;
}

int run_info(const InfoOptions& o) {
  const std::string& box = o.box;
  std::vector<embedded::ConsoleLine> lines;
  embedded::console_set_listener([&lines](const embedded::ConsoleLine& l) { lines.push_back(l); });
  add_module_paths(o.paths);
  std::string error;
  embedded::Instance* object = create_object(box, o.sample_rate, &error);
  if (!object) {
    // On failure all the lines are shown, posts included, as they may explain why the object could
    // not be made.
    for (const auto& l : lines) print_line(stderr, console_line_text(l));
    embedded::console_set_listener(nullptr);
    return fail(error + class_hint(box));
  }
  const std::vector<embedded::ConsoleLine> creation = std::move(lines);
  // A moved-from vector has no promised content, so it is emptied explicitly. The listener still
  // points at it and now collects the lines for the report.
  lines.clear();

  // An object without dsp_setup is described by a fixed text instead of its counts. The joined
  // string is a temporary that lives until the printf call ends, so its c_str() stays valid for
  // the call.
  std::printf("%s: %s\n", box.c_str(),
              object->dsp_setup ? (std::to_string(object->inlets) + " signal inlets, " +
                                   std::to_string(object->outlets) + " signal outlets")
                                      .c_str()
                                : "no signal inlets, one message inlet");
  if (!creation.empty()) {
    std::printf("\nconsole at creation:\n");
    for (const auto& l : creation) print_line(stdout, console_line_text(l), "  ");
  }
  std::printf("\n");
  // Numbers run from 0, and an inlet or outlet without a text still gets its line.
  auto help = [&](long kind, const char* name, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string text = embedded::assist(*object, kind, i);
      std::printf("%s %d: %s\n", name, i, text.empty() ? "(no help text)" : console_utf8(text).c_str());
    }
  };
  help(ASSIST_INLET, "inlet", object->inlets);
  help(ASSIST_OUTLET, "outlet", object->outlets);

  // What a score can send; the host's own callbacks (private methods) are
  // left out.
  std::string messages;
  for (const std::string& s : embedded::class_selectors(object->class_name))
    if (embedded::understands(*object, embedded::make_message(s, {}))) messages += " " + s;
  if (!messages.empty()) std::printf("\nmessages:%s\n", messages.c_str());

  if (embedded::responds_to(*object, "get_info")) {
    // The report arrives through the listener while the message is handled, so lines is complete
    // when send returns.
    embedded::send(*object, 0, "get_info");
    std::printf("\nget_info:\n");
    for (const auto& l : lines) print_line(stdout, console_line_text(l), "  ");
  }
  const bool written = std::fflush(stdout) == 0;
  // Saved at once, because the calls that follow may change errno before the message is built.
  const int failure = errno;
  // Comes before destroy, so that errors posted during destruction reach stderr instead of a
  // vector nobody prints any more.
  console_to_stderr();
  embedded::destroy(object);
  return written ? 0 : fail(std::string("cannot write standard output: ") + std::strerror(failure));
}

}  // namespace norvakit
