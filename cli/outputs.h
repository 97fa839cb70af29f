// Where a render's files go, as the command line names them: -o, --type,
// --format and --binaural, and the notes about them on stderr.
#pragma once

#include "engine/output.h"
#include "engine/render.h"

#include <string>
#include <utility>
#include <vector>

namespace norvakit {

// A render's -o (empty: none) and --binaural (empty: none), resolved and
// checked against the files it reads.
bool resolve_outputs(const std::string& output, const std::string& type, const std::string& binaural,
                     const std::vector<std::pair<std::string, std::string>>& reads, engine::OutputTarget* out,
                     engine::OutputTarget* preview, std::string* error);
// Both planned (the preview: 2 channels, a second longer for the
// responses' ringing) and checked against the free space (see
// check_space for `spooled`); the notes are printed on stderr unless
// quiet. A null target is not written.
bool plan_outputs(engine::OutputTarget* out, int channels, engine::OutputTarget* preview, long rate,
                  long long frames, engine::SampleFormat format, bool format_given, long long rf64_above,
                  bool spooled, bool quiet, std::string* error);

// A render into a file path, as -o names it (WAV unless its extension says
// otherwise, RF64 above settings.rf64_above); an empty path writes none.
bool render_to_path(embedded::Instance& object, const engine::RenderSettings& settings,
                    const std::vector<engine::Connection>& inputs, const std::vector<engine::ScoreEvent>& events,
                    const std::string& output, std::string* error, engine::RenderReport* report = nullptr,
                    engine::FrameTap* tap = nullptr);

// What the engine says, on stderr as "norvakit: TEXT" ("norvakit: warning:
// TEXT"), the progress line redrawn in place.
void say_on_stderr(engine::Said kind, const std::string& text);

}  // namespace norvakit
