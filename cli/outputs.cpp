#include "cli/outputs.h"

#include <algorithm>
#include <climits>
#include <cstdio>

namespace norvakit {

using namespace norvakit::engine;

bool resolve_outputs(const std::string& output, const std::string& type, const std::string& binaural,
                     const std::vector<std::pair<std::string, std::string>>& reads, OutputTarget* out,
                     OutputTarget* preview, std::string* error) {
  std::vector<const OutputTarget*> targets;
  if (!output.empty()) {
    if (!resolve_output("-o", output, out, error)) return false;
    out->type_option = "--type";
    out->format_option = "--format";
    targets.push_back(out);
  }
  if (!binaural.empty()) {
    if (!resolve_output("--binaural", binaural, preview, error)) return false;
    preview->format_option = "--format";
    targets.push_back(preview);
  }
  return check_distinct(targets, reads, error) && (output.empty() || choose_container(out, type, error)) &&
         (binaural.empty() || choose_container(preview, "", error));
}

bool plan_outputs(OutputTarget* out, int channels, OutputTarget* preview, long rate, long long frames,
                  SampleFormat format, bool format_given, long long rf64_above, bool spooled, bool quiet,
                  std::string* error) {
  std::vector<std::string> notes;
  std::vector<const OutputTarget*> targets;
  if (out) {
    if (!plan_output(out, channels, rate, frames, format, format_given, rf64_above, &notes, error)) return false;
    targets.push_back(out);
  }
  if (preview) {
    // A second is more than any measured set rings.
    const long long longer = frames > LLONG_MAX - rate ? LLONG_MAX : frames + rate;
    if (!plan_output(preview, 2, rate, longer, format, format_given, rf64_above, &notes, error)) return false;
    targets.push_back(preview);
  }
  if (!check_space(targets, spooled, &notes, error)) return false;
  if (!quiet)
    for (const std::string& n : notes) std::fprintf(stderr, "norvakit: %s\n", n.c_str());
  return true;
}

bool render_to_path(embedded::Instance& object, const RenderSettings& settings,
                    const std::vector<Connection>& inputs, const std::vector<ScoreEvent>& events,
                    const std::string& output, std::string* error, RenderReport* report, FrameTap* tap) {
  if (output.empty()) return render(object, settings, inputs, events, nullptr, error, report, tap);
  OutputTarget target;
  std::vector<std::string> notes;
  if (!resolve_output("-o", output, &target, error) || !choose_container(&target, "", error) ||
      !plan_output(&target, std::max(object.outlets, 1), settings.sample_rate, settings.samples, settings.format,
                   true, settings.rf64_above, &notes, error))
    return false;
  for (const std::string& n : notes) std::fprintf(stderr, "norvakit: %s\n", n.c_str());
  return render(object, settings, inputs, events, &target, error, report, tap);
}

void say_on_stderr(Said kind, const std::string& text) {
  switch (kind) {
    case Said::Note: std::fprintf(stderr, "norvakit: %s\n", text.c_str()); break;
    case Said::Warning: std::fprintf(stderr, "norvakit: warning: %s\n", text.c_str()); break;
    case Said::Progress:
      std::fprintf(stderr, "\r%s\033[K", text.c_str());
      std::fflush(stderr);
      break;
    case Said::ProgressEnd: std::fprintf(stderr, "\r\033[K"); break;
  }
}

}  // namespace norvakit
