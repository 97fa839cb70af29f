#include "render.h"

#include <csignal>
#include <cstdio>
#include <exception>

namespace norvakit {
namespace {

// The kind of variable that a signal handler may set. Nothing sets it back to 0, so after a signal
// later renders in the process stop as well.
volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_signal(int) { interrupted = 1; }

std::string inlet_range(const embedded::Instance& object) {
  return object.class_name + " has " +
         (object.inlets == 1 ? std::string("inlet 0") : "inlets 0.." + std::to_string(object.inlets - 1));
}

}  // namespace

void stop_renders_on_signals() {
  // The braces clear the flags, so a blocking system call is broken off with EINTR instead of
  // being restarted. The handler also stays installed: a second signal sets the flag again and
  // does not end the process.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaction(s, &sa, nullptr);
}

bool render_interrupted() { return interrupted != 0; }

embedded::Instance* create_object(const std::string& box, long sample_rate, std::string* error) {
  // The rate is set before the object is created, so that it already holds during its creation.
  embedded::set_sample_rate(static_cast<double>(sample_rate));
  std::string why;
  embedded::Instance* object = embedded::create(box, &why);
  if (!object) *error = "cannot create \"" + box + "\": " + why;
  return object;
}

bool render(embedded::Instance& object, const RenderSettings& settings,
            const std::vector<Connection>& inputs, const std::vector<ScoreEvent>& events,
            const std::string& output, std::string* error) {
  for (const Connection& c : inputs)
    if (c.inlet >= object.inlets) {
      *error = c.label + ": no inlet " + std::to_string(c.inlet) + " (" + inlet_range(object) + ")";
      return false;
    }
  for (const ScoreEvent& e : events)
    if (e.kind == ScoreEvent::Send && e.inlet >= object.inlets) {
      *error = e.where + ": no inlet " + std::to_string(e.inlet) + " (" + inlet_range(object) + ")";
      return false;
    }
  if (object.outlets < 1) {
    *error = object.class_name + " has no signal outlets: nothing to write";
    return false;
  }

  embedded::Runtime runtime(object);
  runtime.set_chain(settings.chain);
  runtime.set_block_size(settings.block);
  for (const Connection& c : inputs) runtime.connect(c.inlet, c.source);

  for (const ScoreEvent& e : events) {
    if (e.sample >= settings.samples) {
      std::fprintf(stderr, "norvakit: %s: sample %ld is past the end (%ld samples); not delivered\n",
                   e.where.c_str(), e.sample, settings.samples);
      continue;
    }
    if (e.sample == 0) {
      if (e.kind == ScoreEvent::Send) embedded::send(object, e.inlet, e.message);
      else runtime.set_disabled(e.kind == ScoreEvent::Disable);
    } else if (e.kind == ScoreEvent::Send) {
      runtime.schedule(e.sample, e.inlet, embedded::parse_message(e.message));
    } else {
      runtime.schedule_disabled(e.sample, e.kind == ScoreEvent::Disable);
    }
  }
  std::string why;
  if (!runtime.compile(&why)) {
    *error = "cannot compile the chain: " + why;
    return false;
  }

  SoundFileWriter writer;
  if (!writer.open(output, object.outlets, static_cast<int>(settings.sample_rate), settings.format, error))
    return false;
  const int channels = object.outlets, block = runtime.block_size();
  std::vector<double> frames(static_cast<std::size_t>(block) * static_cast<std::size_t>(channels));
  try {
    for (long done = 0; done < settings.samples;) {
      if (render_interrupted()) {
        *error = "interrupted; " + output + " not written";
        return false;
      }
      runtime.run_block();
      // The last block runs whole; only the frames asked for are kept.
      const long n = std::min<long>(block, settings.samples - done);
      for (long i = 0; i < n; ++i)
        for (int k = 0; k < channels; ++k)
          frames[static_cast<std::size_t>(i * channels + k)] = runtime.outlet(k, static_cast<int>(i));
      if (!writer.write(frames.data(), n, error)) return false;
      done += n;
    }
  } catch (const std::exception& e) {  // an input that fails mid-render
    *error = e.what();
    return false;
  }
  return writer.commit(error);
}

}  // namespace norvakit
