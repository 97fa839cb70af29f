/*
 * Drives one embedded box for the tests. Creating a Box loads the module path, sets the sample
 * rate and then builds the instance and a runtime on top of it. Messages go straight to the
 * instance, while connections, chain, block size and buffer sharing go to the runtime and mark it
 * dirty, so the next run recompiles before its first block. Each run appends outlet samples to
 * per-outlet buffers, which gains reads back.
 */
#include "tests/support/patch.h"

namespace patch {

void use_build_modules() {
  static bool done = false;
  if (!done) {
    embedded::add_module_path(NORVAKIT_MODULE_DIR);
    done = true;
  }
}

std::vector<ConsoleLine> console() { return embedded::console_lines(); }

std::vector<std::string> console_texts() {
  std::vector<std::string> out;
  for (const auto& l : embedded::console_lines()) out.push_back(l.text);
  return out;
}

std::vector<std::string> error_texts() {
  std::vector<std::string> out;
  for (const auto& l : embedded::console_lines())
    if (l.kind == ConsoleLine::Error) out.push_back(l.text);
  return out;
}

void clear_console() { embedded::console_clear(); }

Box::Box(std::string_view text, double sample_rate) {
  use_build_modules();
  embedded::set_sample_rate(sample_rate);
  std::string why;
  instance_ = embedded::create(text, &why);
  if (!instance_) {
    ADD_FAILURE() << "cannot create \"" << text << "\": " << why;
    // Throwing leaves the constructor unfinished, so the destructor never runs with a null
    // instance.
    throw std::runtime_error(why);
  }
  runtime_ = std::make_unique<embedded::Runtime>(*instance_);
  collected_.resize(static_cast<std::size_t>(instance_->outlets));
}

Box::~Box() {
  // The runtime was built on a reference to the instance, so it has to go first.
  runtime_.reset();
  embedded::destroy(instance_);
}

Box& Box::send(std::string_view message, int inlet) {
  embedded::send(*instance_, inlet, message);
  return *this;
}

Box& Box::send(const embedded::Message& message, int inlet) {
  embedded::send(*instance_, inlet, message);
  return *this;
}

Box& Box::connect(int inlet, embedded::Source source, short count) {
  runtime_->connect(inlet, std::move(source), count);
  dirty_ = true;
  return *this;
}

Box& Box::disconnect(int inlet) {
  runtime_->disconnect(inlet);
  dirty_ = true;
  return *this;
}

Box& Box::chain(Chain c) {
  runtime_->set_chain(c);
  dirty_ = true;
  return *this;
}

Box& Box::block(int n) {
  runtime_->set_block_size(n);
  dirty_ = true;
  return *this;
}

Box& Box::in_place(bool shared) {
  runtime_->set_in_place(shared ? InPlace::OutletsOnInlets : InPlace::Separate);
  dirty_ = true;
  return *this;
}

Box& Box::disabled(bool d) {
  // Unlike the other setters this leaves dirty_ alone, so the change alone triggers no recompile.
  runtime_->set_disabled(d);
  return *this;
}

void Box::compile() {
  std::string why;
  if (!runtime_->compile(&why)) ADD_FAILURE() << why;
  dirty_ = false;
}

void Box::run(long n) {
  if (dirty_) compile();
  const int b = runtime_->block_size();
  // Rounds up to whole blocks: n = 100 with a block size of 64 runs two blocks and appends 128
  // samples per outlet.
  for (long done = 0; done < n; done += b) {
    runtime_->run_block();
    for (int k = 0; k < instance_->outlets; ++k)
      for (int i = 0; i < b; ++i) collected_[static_cast<std::size_t>(k)].push_back(runtime_->outlet(k, i));
  }
}

std::vector<double> Box::gains() const {
  std::vector<double> g;
  // An outlet with nothing collected reports 0.0, since back() on an empty vector is undefined.
  for (const auto& o : collected_) g.push_back(o.empty() ? 0.0 : o.back());
  return g;
}

void Box::clear_outlets() {
  for (auto& o : collected_) o.clear();
}

std::string Box::assist(long kind, long index) const { return embedded::assist(*instance_, kind, index); }

std::vector<std::string> Box::info() {
  // Drops earlier console lines so that only the reply to get_info is returned.
  clear_console();
  send("get_info");
  return console_texts();
}

embedded::Instance* try_create(std::string_view text, std::string* why) {
  use_build_modules();
  std::string reason;
  embedded::Instance* inst = embedded::create(text, &reason);
  if (why) *why = reason;
  return inst;
}

std::string name_of(std::string_view text) {
  std::string out;
  for (char c : text) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    // Runs of other characters collapse to one underscore, with none leading or trailing:
    // "poly.halmo~ 4 8" becomes "polyphalmo_4_8" and "-0.5" becomes "m0p5".
    if (keep) out += c;
    else if (c == '-') out += "m";
    else if (c == '.') out += "p";
    else if (!out.empty() && out.back() != '_') out += '_';
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out.empty() ? "none" : out;
}

embedded::Message float_message(double v) {
  embedded::Message m = embedded::make_message("float", {});
  t_atom a{};
  a.a_type = A_FLOAT;
  // The value is rounded to single precision here; NaN and infinity pass through.
  a.a_w.w_float = static_cast<float>(v);
  m.args.push_back(a);
  return m;
}

embedded::Message list_message(std::vector<t_atom> atoms, std::string_view selector) {
  return embedded::make_message(selector, std::move(atoms));
}

}  // namespace patch
