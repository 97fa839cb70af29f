// The live host under load from every side at once: OSC from two senders
// (moves, host gains, native messages, bundles stamped ahead), a score's
// lines, a recording, a connection made and undone and a new period
// mid-run, against the audio thread. Built with ThreadSanitizer (the tsan preset), a data
// race ends norvakit with the sanitizer's report and a non-zero status.
#include "tests/live/fixture.h"

#include <cstring>

namespace norvakit::cli_test {
namespace {

class LiveStress : public Live {};

TEST_F(LiveStress, MessagesAgainstTheAudioThread) {
  std::ofstream(dir_ / "lines.txt") << "0 list 1 0\n0 line 3s list 0.2>1 0>720\n";
  ASSERT_TRUE(start({"poly.halmo~ 8 8 p", "orvel~ 8 p", "--record", "stress", "--score", "2=lines.txt"}, 9, 8))
      << slurp(dir_ / "stderr.log");
  std::atomic<bool> done{false};
  auto sender = [&](int seed) {
    lo_address to = lo_address_new("127.0.0.1", std::to_string(port_).c_str());
    for (int i = 0; !done.load(); ++i) {
      const float v = float((i * 37 + seed * 11) % 360) - 180;
      lo_send(to, "/adm/obj/*/azim", "f", v);
      lo_send(to, ("/adm/obj/" + std::to_string(1 + i % 9) + "/gain").c_str(), "f", float(i % 10) / 10);
      lo_send(to, "/norvakit/1/list", "iff", 1 + i % 8, 0.5f, v);
      lo_send(to, "/adm/obj/3/xyz", "fff", 0.1f * float(i % 10), -0.5f, 0.0f);
      if (i % 20 == 0) {
        lo_timetag at;
        lo_timetag_now(&at);
        at.frac += 0x20000000u;  // an eighth of a second ahead, more or less
        lo_bundle b = lo_bundle_new(at);
        lo_message m = lo_message_new();
        lo_message_add_float(m, 0.5f);
        lo_bundle_add_message(b, "/adm/obj/*/dist", m);
        lo_send_bundle(to, b);
        lo_bundle_free_recursive(b);
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    lo_address_free(to);
  };
  std::thread a(sender, 1), b(sender, 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  // A recompile under load: the hold and its release against the messages.
  EXPECT_EQ(jack_disconnect(client_, "tester:feed_9", "norvakit:2-source"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(jack_connect(client_, "tester:feed_9", "norvakit:2-source"), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A new period: the server's callback recompiles against the blocks.
  ASSERT_EQ(jack_set_buffer_size(client_, 128), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  done = true;
  a.join(), b.join();
  const int status = stop(live_, SIGINT);
  live_ = -1;
  const std::string err = slurp(dir_ / "stderr.log");
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err.find("ThreadSanitizer"), std::string::npos) << err;
  // The reconnection is part of the take, not the end of what it gives back.
  EXPECT_EQ(err.find("reproducible up to sample"), std::string::npos) << err;
  const std::string score = slurp(dir_ / "stress-2-score.txt");
  const std::size_t out = score.find(" !disconnect in0\n");
  EXPECT_NE(out, std::string::npos) << score.substr(0, 4000);
  EXPECT_NE(score.find(" !connect in0\n", out), std::string::npos) << score.substr(0, 4000);
  EXPECT_NE(slurp(dir_ / "stdout.log").find("  norvakit render 'poly.halmo~ 8 8 p'"), std::string::npos);
  // Each box's printed command gives its recorded outlets back, to the bit,
  // the recompile and the held blocks under load included.
  std::istringstream lines(slurp(dir_ / "stdout.log"));
  int rendered = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("  norvakit render ", 0) != 0) continue;
    std::vector<std::string> words = shell_words(line.substr(2));
    words.erase(words.begin());
    const Outcome r = finish(spawn(words, dir_), dir_);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string render = words.back(), recorded = render.substr(0, render.size() - 11) + "-out.wav";
    const Sound want = read_sound(dir_ / recorded), got = read_sound(dir_ / render);
    ASSERT_EQ(want.frames.size(), got.frames.size()) << render;
    EXPECT_EQ(std::memcmp(want.frames.data(), got.frames.data(), sizeof(double) * want.frames.size()), 0) << render;
    ++rendered;
  }
  EXPECT_EQ(rendered, 2);
}

}  // namespace
}  // namespace norvakit::cli_test
