#include "live/engine.h"

#include "engine/measurement.h"

#include "embedded/console_text/macroman.h"

#include <jack/jack.h>
#include <regex.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace norvakit::live {

using namespace norvakit::engine;
namespace {

constexpr int kMaxSources = 4096;

// A class that cannot say glides as the family does by default.
constexpr double kUnknownGlideMs = 10;

// What each inlet carries, by how the object is driven and its coordinate
// type.
std::string inlet_name(const Box& b, int inlet) {
  if (b.many_sources()) return "source-" + std::to_string(inlet);
  if (inlet == 0) return "source";
  static const char* const names[3][3] = {
      {"x", "y", "z"}, {"distance", "angle", "z"}, {"distance", "azimuth", "zenith"}};
  const int row = b.type == 'p' ? 1 : b.type == 's' ? 2 : 0;
  if (inlet <= 3) {
    const std::string n = names[row][inlet - 1];
    return b.height && n == "angle" ? "azimuth" : n;
  }
  return "in-" + std::to_string(inlet);
}


// Once the server has gone, libjack's own close can deadlock (its client
// thread and the closing thread wait on each other). The run is over then,
// so the close gets two seconds on a thread of its own and is otherwise
// left to the process's exit, with the objects, which that client's thread
// might still reach.
bool close_after_server(jack_client_t* client) {
  auto closed = std::make_shared<std::atomic<bool>>(false);
  std::thread([client, closed] {
    jack_client_close(client);
    closed->store(true);
  }).detach();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!closed->load() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return closed->load();
}

}  // namespace

namespace {

// JACK matches port names with POSIX extended expressions and says nothing
// of one it cannot compile: it only matches no port. The reason, or empty.
std::string bad_expression(const std::string& pattern) {
  regex_t re;
  const int e = regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
  if (e == 0) {
    regfree(&re);
    return "";
  }
  char why[160];
  regerror(e, &re, why, sizeof why);
  return why;
}

}  // namespace

void Engine::warn(const std::string& text) {
  if (terminal_) terminal_->say("norvakit: " + text);
  else std::fprintf(stderr, "norvakit: %s\n", text.c_str());
}

Engine::~Engine() {
  if (client_ && gone_.load()) {
    if (!close_after_server(client_)) {
      static std::vector<Box>* kept = nullptr;
      kept = new std::vector<Box>(std::move(boxes_));
      (void)kept;
      return;
    }
  } else if (client_) {
    if (active_) jack_deactivate(client_);
    jack_client_close(client_);
  }
  for (Box& b : boxes_) {
    b.runtime.reset();
    embedded::destroy(b.object);
  }
}

bool Engine::open(const std::string& name, std::string* error) {
  jack_status_t status{};
  client_ = jack_client_open(name.c_str(), JackNoStartServer, &status);
  if (!client_) {
    *error = (status & JackServerFailed) || (status & JackServerError)
                 ? std::string("no JACK server is running (start one, e.g. jackd -d alsa, or jackd -d dummy "
                               "-r 48000 -p 64 without a sound card; JACK_DEFAULT_SERVER names it)")
                 : "the JACK server refused a client named \"" + name + "\"";
    return false;
  }
  name_ = jack_get_client_name(client_);
  rate_.store(jack_get_sample_rate(client_));
  period_ = jack_get_buffer_size(client_);
  source_gains_ = std::make_unique<SourceGain[]>(kMaxSources);
  histogram_ = std::make_unique<std::atomic<uint32_t>[]>(kBuckets);
  jack_set_xrun_callback(client_, xrun, this);
  jack_set_process_callback(client_, process, this);
  jack_set_buffer_size_callback(client_, buffer_size, this);
  jack_set_sample_rate_callback(client_, sample_rate, this);
  jack_set_port_connect_callback(client_, port_connect, this);
  jack_set_port_registration_callback(client_, port_registered, this);
  jack_on_shutdown(client_, shutdown, this);
  return true;
}

bool Engine::add_box(const std::string& text, std::string* error) {
  const std::vector<t_atom> atoms = embedded::parse_atoms(text);
  Box b;
  b.text = text;
  b.class_name = atoms.empty() || atoms[0].a_type != A_SYM ? "" : atoms[0].a_w.w_sym->s_name;
  const std::string where = "box " + std::to_string(boxes_.size() + 1) + " \"" + text + "\"";
  std::vector<bool> reads;
  b.object = make_object(text, where, &reads, error);
  if (!b.object) return false;
  if (!b.object->dsp_setup) {
    *error = where + " is not a signal object";
    discard(b);
    return false;
  }
  read_facts(b);
  b.source_count = b.many_sources() ? b.object->inlets - 1 : 1;
  b.first_source = sources_;
  if (sources_ + b.source_count > kMaxSources) {
    *error = where + ": more than " + std::to_string(kMaxSources) + " sources in all";
    discard(b);
    return false;
  }
  b.runtime = std::make_unique<embedded::Runtime>(*b.object);
  b.runtime->set_block_size(int(period_.load()));
  const std::string prefix = std::to_string(boxes_.size() + 1) + "-";
  if (!add_inputs(b, reads, prefix, error) || !add_outputs(b, prefix, where, error)) {
    discard(b);
    return false;
  }
  sources_ += b.source_count;
  boxes_.push_back(std::move(b));
  read_connections(boxes_.back());
  compile(boxes_.back());
  return true;
}

// What add_box made for a box that it then refuses: its ports, runtime and
// object.
void Engine::discard(Box& b) {
  for (jack_port_t* p : b.inputs) jack_port_unregister(client_, p);
  for (jack_port_t* p : b.outputs) jack_port_unregister(client_, p);
  b.inputs.clear();
  b.outputs.clear();
  b.runtime.reset();
  embedded::destroy(b.object);
  b.object = nullptr;
}

// The object is made twice (a probe for its signal inlets, then the one
// that runs): what it says on creation is said once, with its box.
embedded::Instance* Engine::make_object(const std::string& text, const std::string& where, std::vector<bool>* reads,
                                        std::string* error) {
  std::vector<std::string> said;
  const embedded::ConsoleCapture quiet([&said](const embedded::ConsoleLine& line) {
    said.push_back(console_line_text(line));
    return true;
  });
  embedded::Instance* probe = create_object(text, rate_.load(), error);
  for (const std::string& line : said) warn(where + ": " + line);
  if (!probe) {
    *error = where + ": " + *error;
    return nullptr;
  }
  *reads = signal_inlets(*probe);
  for (const std::string& note : count_notes(text, *probe)) warn(where + ": warning: " + note);
  embedded::destroy(probe);
  return create_object(text, rate_.load(), error);
}

// A port's samples as the runtime reads them: this period's buffer, and on
// a source inlet the host's gain and mute.
embedded::Source Engine::port_source(const float* const* slot, SourceGain* gain) {
  return [slot, gain](double* out, long, int frames) {
    const float* in = *slot;
    for (int s = 0; s < frames; ++s) out[s] = in ? in[s] : 0.0;
    if (!gain) return;
    // Rounded to a float, as JACK carries it: a recording of what the
    // inlet received is then exact.
    for (int s = 0; s < frames; ++s) {
      if (gain->left > 0 && --gain->left == 0) gain->gain = gain->target;
      else if (gain->left > 0) gain->gain += gain->step;
      out[s] = double(float(out[s] * gain->gain));
    }
  };
}

// An input port for each inlet that reads a signal (inlet 0 alone when the
// probe could not say), and the source that feeds the inlet from it.
bool Engine::add_inputs(Box& b, const std::vector<bool>& reads, const std::string& prefix, std::string* error) {
  for (int i = 0; i < b.object->inlets; ++i)
    if (reads.empty() ? i == 0 : reads[std::size_t(i)]) b.port_inlets.push_back(i);
  const std::size_t n = b.port_inlets.size();
  b.buffers = std::make_unique<const float*[]>(n);
  b.counts.assign(n, 0);
  for (std::size_t p = 0; p < n; ++p) {
    const int inlet = b.port_inlets[p];
    const std::string port = prefix + inlet_name(b, inlet);
    jack_port_t* jp = jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!jp) {
      *error = "cannot register the JACK port " + port;
      return false;
    }
    b.inputs.push_back(jp);
    // The source inlets carry the host's gain and mute.
    const bool source = b.many_sources() ? inlet >= 1 : inlet == 0;
    b.carries_source.push_back(source);
    SourceGain* gain = source ? &source_gains_[std::size_t(b.first_source + (inlet > 0 ? inlet - 1 : 0))] : nullptr;
    b.sources.push_back(port_source(&b.buffers[p], gain));
  }
  return true;
}

// An output port for each outlet that --outlets keeps (all without it).
bool Engine::add_outputs(Box& b, const std::string& prefix, const std::string& where, std::string* error) {
  for (int k = 0; k < b.object->outlets; ++k) {
    if (!outlets_.empty() && std::find(outlets_.begin(), outlets_.end(), k + 1) == outlets_.end()) continue;
    const std::string port = prefix + "speaker-" + std::to_string(k + 1);
    jack_port_t* jp = jack_port_register(client_, port.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (!jp) {
      *error = "cannot register the JACK port " + port;
      return false;
    }
    b.outputs.push_back(jp);
    b.outlet_numbers.push_back(k);
  }
  if (b.outputs.empty()) {
    *error = where + " has none of the outlets of --outlets (it has 1.." + std::to_string(b.object->outlets) + ")";
    return false;
  }
  return true;
}

bool Engine::read_connections(Box& b) {
  bool changed = false;
  for (std::size_t p = 0; p < b.inputs.size(); ++p) {
    const short count = jack_port_connected(b.inputs[p]) > 0 ? 1 : 0;
    changed = changed || count != b.counts[p];
    b.counts[p] = count;
  }
  return changed;
}

// The connection counts as last read; the chain at the current period. Only
// while the audio side is held or not running. A period or rate change
// compiles with the counts as they were, so that a connection made
// meanwhile is still found, recompiled and recorded by
// refresh_connections().
void Engine::compile(Box& b) {
  for (std::size_t p = 0; p < b.inputs.size(); ++p) b.runtime->connect(b.port_inlets[p], b.sources[p], b.counts[p]);
  b.runtime->set_block_size(int(period_.load()));
  std::string why;
  if (!b.runtime->compile(&why)) warn("box \"" + b.text + "\": " + why);
}

bool Engine::activate(std::string* error) {
  if (jack_activate(client_) != 0) {
    *error = "the JACK server would not activate the client";
    return false;
  }
  active_ = true;
  return true;
}

void Engine::connect_inputs(const std::string& pattern) {
  if (const std::string why = bad_expression(pattern); !why.empty()) {
    warn("--inputs " + pattern + ": not a regular expression (" + why + ")");
    return;
  }
  inputs_pattern_ = pattern;
  given_.clear();
  for (const Box& b : boxes_)
    for (std::size_t p = 0; p < b.inputs.size(); ++p)
      if (b.carries_source[p]) given_.emplace_back();
  const int made = assign_inputs(false);
  const int left = int(given_.size()) - made;
  if (made == 0) warn("--inputs " + pattern + ": no output port matches yet; its ports are connected as they appear");
  else if (left > 0)
    warn("--inputs " + pattern + ": " + std::to_string(left) + (left == 1 ? " source port waits" : " source ports wait") +
         " for a matching port to appear");
}

void Engine::connect_new_inputs() {
  if (!inputs_pattern_.empty()) assign_inputs(true);
}

// Gives each matching output port not given before to the next source port
// without one; `later`: the port appeared after start, and that is said.
int Engine::assign_inputs(bool later) {
  const char** ports = jack_get_ports(client_, inputs_pattern_.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput);
  int made = 0;
  std::size_t s = 0;  // over given_
  std::size_t i = 0;  // over ports
  for (Box& b : boxes_)
    for (std::size_t p = 0; p < b.inputs.size(); ++p) {
      if (!b.carries_source[p]) continue;
      std::string& given = given_[s++];
      if (!given.empty()) continue;
      while (ports && ports[i] && std::find(given_.begin(), given_.end(), ports[i]) != given_.end()) ++i;
      if (!ports || !ports[i]) continue;
      jack_port_t* in = b.inputs[p];
      given = ports[i++];
      const int r = jack_connect(client_, given.c_str(), jack_port_name(in));
      if (r != 0 && r != EEXIST) warn("cannot connect " + given + " to " + jack_port_name(in));
      else if (later) warn("connected " + given + " to " + jack_port_name(in) + " (a port of --inputs that appeared)");
      ++made;
    }
  jack_free(ports);
  return made;
}

void Engine::connect_outputs(const std::string& pattern) {
  if (const std::string why = bad_expression(pattern); !why.empty()) {
    warn("--outputs " + pattern + ": not a regular expression (" + why + ")");
    return;
  }
  const char** ports = jack_get_ports(client_, pattern.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput);
  std::size_t matched = 0;
  while (ports && ports[matched]) ++matched;
  if (matched == 0) warn("--outputs " + pattern + ": no input port matches");
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    const Box& b = boxes_[i];
    for (std::size_t k = 0; k < b.outputs.size() && k < matched; ++k) {
      const int r = jack_connect(client_, jack_port_name(b.outputs[k]), ports[k]);
      if (r != 0 && r != EEXIST) warn(std::string("cannot connect ") + jack_port_name(b.outputs[k]) + " to " + ports[k]);
    }
    if (matched > 0 && matched < b.outputs.size())
      warn("--outputs " + pattern + " matches " + counted(long(matched), "input port", "input ports") + ": " +
           counted(long(b.outputs.size() - matched), "outlet", "outlets") + " of box " + std::to_string(i + 1) +
           " left unwired (" + jack_port_name(b.outputs[matched]) +
           (b.outputs.size() - matched > 1 ? std::string(" on") : std::string()) + ")");
  }
  jack_free(ports);
}

// A recording takes each change as a score event in a held block, where
// the render makes the same recompile.
void Engine::refresh_connections() {
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    Box& b = boxes_[i];
    bool same = true;
    for (std::size_t p = 0; p < b.inputs.size(); ++p)
      same = same && b.counts[p] == (jack_port_connected(b.inputs[p]) > 0 ? 1 : 0);
    if (same) continue;
    hold();
    const std::vector<short> before = b.counts;
    if (read_connections(b)) {
      if (recorder_)
        for (std::size_t p = 0; p < b.inputs.size(); ++p)
          if (b.counts[p] != before[p]) recorder_->connection(int(i), frames(), int(p), b.counts[p] > 0);
      compile(b);
    }
    release();
  }
}

bool Engine::deliver(int b, int inlet, const embedded::Message& message) {
  embedded::Instance& object = *boxes_[std::size_t(b)].object;
  embedded::report_audio_faults(object);
  if (!embedded::send(object, inlet, message)) return false;
  if (recorder_) recorder_->message(b, frames(), inlet, message);
  return true;
}

bool Engine::send(int b, int inlet, const embedded::Message& message) {
  if (!deliver(b, inlet, message)) return false;
  read_facts(boxes_[std::size_t(b)]);
  return true;
}

bool Engine::send_position(int b, const embedded::Message& message) { return deliver(b, 0, message); }

void Engine::read_facts(Box& b) const {
  const std::optional<embedded::Inspection> info = embedded::inspect(*b.object);
  b.type = !info ? 'c' : info->coordinates == 0 ? 'p' : info->coordinates == 2 ? 's' : 'c';
  b.numbered = info && info->numbered_sources;
  b.height = info && info->height;
  b.glide = info ? std::max(1L, long(info->interpolation))
                 : std::max(1L, long(kUnknownGlideMs * double(rate_.load()) / 1000.0 + 0.5));
}

void Engine::set_disabled(int b, bool disabled) {
  boxes_[std::size_t(b)].runtime->set_disabled(disabled);
  if (recorder_) recorder_->disabled(b, frames(), disabled);
}

void Engine::settle(const std::function<void()>& first) {
  hold();  // waits until the callback has seen it, so that no block runs
  for (Box& b : boxes_) {
    read_connections(b);
    compile(b);
  }
  connections_changed_.store(false);
  GapScope gap(gap_);
  first();
  release();
}

bool Engine::set_gain(int source, double target) {
  if (source < 0 || source >= sources_) return false;
  for (const Box& b : boxes_)
    if (source >= b.first_source && source < b.first_source + b.source_count) {
      return gains_.push(GainChange{source, target, b.glide});
    }
  return false;
}

// The callback waits for nothing: hold() asks it to write silence and say so,
// and the message thread waits (bounded) for that answer before it touches
// a chain.
void Engine::hold() {
  const long long number = hold_number_.fetch_add(1) + 1;
  hold_.store(true, std::memory_order_seq_cst);
  if (!active_) return;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  while (held_number_.load(std::memory_order_acquire) < number && std::chrono::steady_clock::now() < until &&
         !gone_.load())
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  // Unconfirmed (a server that runs no blocks for a second): a block that
  // began before the hold may still be under way; any later one finds it.
  wait_out_block();
}

void Engine::wait_out_block() const {
  while (in_block_.load(std::memory_order_seq_cst) && !gone_.load()) std::this_thread::yield();
}

void Engine::release() { hold_.store(false, std::memory_order_release); }

// Real time: this callback allocates nothing, takes no lock and makes no
// system call. It reads the ports, runs the compiled chains and writes the
// ports; everything else happens on the message thread.
//
// A block never overlaps a batch of messages: if the message thread has
// the gap open, the callback spins on an atomic until it closes. The wait
// is bounded: a batch checks the clock between messages and closes the gap
// within a quarter of a period (gap_budget_us) plus one message; should it
// still be open after half a period (the message thread preempted), the
// block leaves the objects alone, repeats their last outlets and is
// counted late.
int Engine::process(jack_nframes_t frames, void* self) {
  Engine& e = *static_cast<Engine*>(self);
  const jack_time_t began = jack_get_time();  // the clock's own read, no system call
  // Said before the hold is read, both sequentially consistent: a
  // recompile from the server's callbacks either finds this block under
  // way and waits for it, or this block finds the hold and touches no chain.
  e.in_block_.store(true, std::memory_order_seq_cst);
  e.clock_offset_.store(jack_last_frame_time(e.client_) - jack_nframes_t(e.frames_.load(std::memory_order_relaxed)),
                        std::memory_order_relaxed);
  const bool held = e.hold_.load(std::memory_order_seq_cst);
  const long long hold_number = held ? e.hold_number_.load(std::memory_order_acquire) : 0;
  const jack_time_t patience = jack_time_t(0.5e6 * double(frames) / double(e.rate_.load(std::memory_order_relaxed)));
  const bool entered = !held && e.gap_.enter([&] { return jack_get_time() - began > patience; });
  const bool late = !held && !entered;
  if (late) e.late_.fetch_add(1, std::memory_order_relaxed);
  GainChange g;
  while (entered && e.gains_.pop(&g)) {
    SourceGain& s = e.source_gains_[std::size_t(g.source)];
    s.target = g.target;
    s.left = g.samples;
    s.step = (g.target - s.gain) / double(g.samples);
  }
  std::size_t metered = 0;  // outlets over all boxes
  for (Box& b : e.boxes_) {
    // A held block reads nothing of a chain: it may be changing.
    const bool ready = !held && b.runtime->compiled() && b.runtime->block_size() == int(frames);
    const bool run = entered && ready;
    if (run) {
      for (std::size_t p = 0; p < b.inputs.size(); ++p)
        b.buffers[p] = static_cast<const float*>(jack_port_get_buffer(b.inputs[p], frames));
      // The audio half only: messages reach the objects in the gap, on
      // the message thread, never here.
      b.runtime->process_block();
    }
    for (std::size_t k = 0; k < b.outputs.size(); ++k) {
      float* out = static_cast<float*>(jack_port_get_buffer(b.outputs[k], frames));
      // A late block leaves the objects alone and repeats their last
      // outlets, as a block of a disabled object does: a recording gives
      // it to the render as one.
      const double* from = run || (late && ready)
                               ? static_cast<const double*>(b.runtime->outlet_memory(b.outlet_numbers[k]))
                               : nullptr;
      if (!from) {
        std::memset(out, 0, sizeof(float) * frames);
        continue;
      }
      for (jack_nframes_t s = 0; s < frames; ++s) out[s] = static_cast<float>(from[s]);
      if (e.meters_.on()) e.meters_.note(metered + k, out, frames);
    }
    metered += b.outputs.size();
  }
  Recorder* const rec = e.recorder_;
  if (rec && rec->on(entered, e.frames_.load(std::memory_order_relaxed)) && rec->begin(frames)) {
    // Each box as it went: one left uncompiled is held alone.
    for (Box& b : e.boxes_) {
      const bool ready = !held && b.runtime->compiled() && b.runtime->block_size() == int(frames);
      const bool ran = entered && ready;
      rec->box(ran ? Recorder::kRan : late && ready ? Recorder::kLate : Recorder::kSilent);
      for (std::size_t p = 0; p < b.inputs.size(); ++p) {
        const void* in = ran ? b.runtime->inlet_memory(b.port_inlets[p]) : nullptr;
        if (in) rec->put(static_cast<const double*>(in), frames);
        else rec->put_zeros(frames);
      }
      for (jack_port_t* out : b.outputs) rec->put(static_cast<const float*>(jack_port_get_buffer(out, frames)), frames);
    }
    rec->end();
  }
  // The clock moves before the gap can open again: a batch in that gap
  // reads frames() as the next block's start, which is where it takes
  // effect and where a recording puts it.
  e.frames_.fetch_add(frames, std::memory_order_acq_rel);
  e.blocks_.fetch_add(1, std::memory_order_acq_rel);
  if (entered) e.gap_.leave();
  if (held) e.held_number_.store(hold_number, std::memory_order_release);
  const long long took = (long long)(jack_get_time() - began);
  e.histogram_[std::size_t(std::min<long long>(took, kBuckets - 1))].fetch_add(1, std::memory_order_relaxed);
  e.busy_us_.fetch_add(took, std::memory_order_relaxed);
  if (took > e.worst_us_.load(std::memory_order_relaxed)) e.worst_us_.store(took, std::memory_order_relaxed);
  e.in_block_.store(false, std::memory_order_release);
  return 0;
}

// The server's period and rate callbacks run on its notification thread.
// The server stops its cycle before it calls them, but nothing orders them
// after our last block in this process (a block may still be ending), so
// they hold the blocks without waiting for a held one: the server runs
// none until they return. A block under way is waited for, never the
// other way round. The hold of the message thread, if any, stays.
bool Engine::hold_for_server() {
  const bool was = hold_.exchange(true, std::memory_order_seq_cst);
  wait_out_block();
  return was;
}

void Engine::release_for_server(bool was) {
  if (!was) release();
}

// The chains are recompiled for the new period; the objects keep their
// state.
int Engine::buffer_size(jack_nframes_t frames, void* self) {
  Engine& e = *static_cast<Engine*>(self);
  std::lock_guard<std::mutex> lock(e.objects_);
  if (frames == e.period_.load() && !e.boxes_.empty() && e.boxes_[0].runtime->block_size() == int(frames)) return 0;
  const bool was = e.hold_for_server();
  e.count_period();
  e.period_ = frames;
  // In order with the messages, which are logged under the same lock.
  if (e.recorder_) e.recorder_->resized(e.frames(), frames);
  for (Box& b : e.boxes_) e.compile(b);
  e.release_for_server(was);
  return 0;
}

// The blocks run at the period that ends, added to that size's count: a
// run that goes back and forth between two sizes keeps two counts.
void Engine::count_period() {
  std::lock_guard<std::mutex> lock(periods_mutex_);
  const long long now = blocks_.load(), ran = now - period_began_;
  period_began_ = now;
  if (ran == 0) return;
  const jack_nframes_t size = period_.load();
  for (auto& [frames, n] : past_periods_)
    if (frames == size) return void(n += ran);
  past_periods_.emplace_back(size, ran);
}

int Engine::sample_rate(jack_nframes_t rate, void* self) {
  Engine& e = *static_cast<Engine*>(self);
  if (rate == e.rate_.load()) return 0;
  std::lock_guard<std::mutex> lock(e.objects_);
  const bool was = e.hold_for_server();
  if (e.recorder_) e.recorder_->rate_changed(rate);
  e.rate_.store(rate);
  embedded::set_sample_rate(rate);
  for (Box& b : e.boxes_) e.compile(b);
  e.release_for_server(was);
  return 0;
}

void Engine::port_connect(jack_port_id_t, jack_port_id_t, int, void* self) {
  static_cast<Engine*>(self)->connections_changed_.store(true);
}

void Engine::port_registered(jack_port_id_t, int registered, void* self) {
  if (registered) static_cast<Engine*>(self)->ports_appeared_.store(true);
}

int Engine::xrun(void* self) {
  static_cast<Engine*>(self)->xruns_.fetch_add(1);
  return 0;
}

long long Engine::frame_at(double seconds) const {
  const long long now = frames();
  const long long ahead = (long long)(std::max(0.0, seconds) * double(rate_.load()));
  if (blocks() == 0) return now + ahead;
  // Now to the sample as the server's clock has it, within the block under
  // way; beyond it the nominal rate, not the clock's estimate of a period,
  // which a net slave's wake-ups make too rough to carry far ahead.
  const jack_nframes_t ours = jack_frame_time(client_) - clock_offset_.load(std::memory_order_relaxed);
  return now + int32_t(ours - jack_nframes_t(now)) + ahead;
}

Engine::Timing Engine::timing() const {
  Timing t;
  std::vector<uint32_t> counts(kBuckets);
  for (int i = 0; i < kBuckets; ++i) t.callbacks += counts[std::size_t(i)] = histogram_[std::size_t(i)].load();
  t.xruns = xruns_.load();
  {
    std::lock_guard<std::mutex> lock(periods_mutex_);
    t.periods = past_periods_;
    const long long ran = blocks_.load() - period_began_;
    auto at = std::find_if(t.periods.begin(), t.periods.end(), [&](const auto& p) { return p.first == period_.load(); });
    if (at != t.periods.end()) at->second += ran;
    else if (ran > 0 || t.periods.empty()) t.periods.emplace_back(period_.load(), ran);
  }
  if (t.callbacks == 0) return t;
  t.mean_us = double(busy_us_.load()) / double(t.callbacks);
  t.worst_us = double(worst_us_.load());
  auto quantile = [&](double q) {
    const long long rank = (long long)(q * double(t.callbacks - 1));
    long long seen = 0;
    for (int i = 0; i < kBuckets; ++i)
      if ((seen += counts[std::size_t(i)]) > rank) return double(i);
    return double(kBuckets - 1);
  };
  t.median_us = quantile(0.5);
  t.p999_us = quantile(0.999);
  return t;
}

void Engine::shutdown(void* self) { static_cast<Engine*>(self)->gone_.store(true); }

}  // namespace norvakit::live
