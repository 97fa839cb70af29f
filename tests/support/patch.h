// A test patch: one box driven as a host drives it. Create it from a box
// text, send messages, connect signals, compile, run samples, then read the
// outlets and the console.
#pragma once

#include "embedded/loader/loader.h"
#include "embedded/runtime/runtime.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace patch {

using embedded::Chain;
using embedded::ConsoleLine;
using embedded::InPlace;

// Loads modules from the build's module folder; call before creating boxes.
void use_build_modules();

// Console lines since the last clear, and their texts.
std::vector<ConsoleLine> console();
std::vector<std::string> console_texts();
std::vector<std::string> error_texts();
void clear_console();

class Box {
 public:
  // Creates the box at the given sample rate; the test fails when the host
  // refuses it (see try_create for expected refusals).
  explicit Box(std::string_view text, double sample_rate = 44100.0);
  ~Box();
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  Box& send(std::string_view message, int inlet = 0);
  Box& send(const embedded::Message& message, int inlet = 0);
  Box& connect(int inlet, embedded::Source source, short count = 1);
  Box& connect(int inlet, double value, short count = 1) {
    return connect(inlet, embedded::constant(value), count);
  }
  Box& disconnect(int inlet);
  Box& chain(Chain c);
  Box& block(int n);
  Box& in_place(bool shared);
  Box& disabled(bool d);

  // Compiles the chain (done by run when needed).
  void compile();
  // Runs whole blocks covering n more samples and appends every outlet.
  void run(long n);
  // Outlet k as collected since creation or the last clear_outlets.
  const std::vector<double>& out(int k) const { return collected_.at(static_cast<std::size_t>(k)); }
  double last(int k) const { return out(k).back(); }
  // The last sample of every outlet: with a constant 1 on the source these
  // are the gains.
  std::vector<double> gains() const;
  void clear_outlets();

  int inlets() const { return instance_->inlets; }
  int outlets() const { return instance_->outlets; }
  std::string assist(long kind, long index) const;
  // get_info's lines.
  std::vector<std::string> info();
  embedded::Instance& instance() { return *instance_; }
  embedded::Runtime& runtime() { return *runtime_; }

 private:
  embedded::Instance* instance_ = nullptr;
  std::unique_ptr<embedded::Runtime> runtime_;
  std::vector<std::vector<double>> collected_;
  bool dirty_ = true;
};

// Creates a box expected to be refused; nullptr and the host's reason.
embedded::Instance* try_create(std::string_view text, std::string* why = nullptr);

// A test-name-safe form of a box or message text: "orvel~ 8 p" -> "orvel_8_p".
std::string name_of(std::string_view text);

// A float message carrying any double, hostile values included.
embedded::Message float_message(double v);
embedded::Message list_message(std::vector<t_atom> atoms, std::string_view selector = "list");

}  // namespace patch
