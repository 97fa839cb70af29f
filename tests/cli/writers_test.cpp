// Every writer besides the render's: plots through links and devices, and
// the commands that print, on a full standard output; inputs from pipes
// and inputs that cannot be read; usage errors.
#include "tests/cli/program.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cmath>
#include <cstring>

namespace norvakit::cli_test {
namespace {

// Runs the built program in a fresh folder per test and checks its exit status, the exact text on
// stderr and the files it leaves behind. The helpers above the tests set up what plain files
// cannot give: device nodes, a check of a node's own type, and a child process that feeds a FIFO.
// Tests that need device nodes skip themselves where mknod is refused. A FIFO test must start its
// feeder before the program and reap it afterwards.
bool is_kind(const fs::path& p, mode_t kind) {
  struct stat st {};
  // lstat looks at the link itself; stat would follow link.png to real.png, and S_IFLNK could
  // never match.
  return lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Major 1 with minor 3 is Linux's null device and minor 7 its full device, where every write fails
// with ENOSPC. The chain stops at the first mknod that fails, so errno still holds its reason when
// the caller prints the skip message.
bool make_devices(const fs::path& dir) {
  return mknod((dir / "null.png").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0 &&
         mknod((dir / "full.svg").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0 &&
         mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) == 0;
}

// Sends `bytes` into the FIFO from a child process, as a program on the
// other end of a pipe would; a reader that goes away ends it with SIGPIPE.
pid_t feed(const fs::path& fifo, const std::string& bytes) {
  const pid_t pid = fork();
  if (pid == 0) {
    // Opening a FIFO for writing blocks until a reader opens it, which is why this happens in the
    // child: the parent can go on to start the program.
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < bytes.size();) {
      const ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) _exit(1);
      // A write may take only part of the bytes, so the next one starts where this one stopped.
      at += static_cast<std::size_t>(n);
    }
    // _exit keeps the forked copy of the test process from running its exit handlers or flushing
    // inherited buffers a second time.
    _exit(0);
  }
  return pid;
}

}  // namespace

TEST_F(Program, APipeInputNeedsALengthAndEndsWhereItEnds) {
  // 1000 frames behind a header that claims far more, as a program that
  // writes WAV to a pipe must, not knowing its length.
  make_wav(dir / "in.wav", 1, 1000);
  std::string wav = slurp(dir / "in.wav");
  fs::remove(dir / "in.wav");
  const std::size_t data = wav.find("data");
  ASSERT_NE(data, std::string::npos);
  // Overwrites the RIFF size at offset 4 and the data chunk's size, just after its "data" tag,
  // with 0x7ffff000 in little-endian order. The explicit length 4 is needed because the bytes
  // begin with a NUL.
  for (std::size_t at : {std::size_t{4}, data + 4}) wav.replace(at, 4, std::string("\x00\xf0\xff\x7f", 4));
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);

  pid_t writer = feed(dir / "pipe", wav);
  Outcome r = run({"render", "halmo~ 4", "--in", "0=pipe", "-o", "out.wav"});
  // The feeder's status is ignored, since a reader that quits early may end it with SIGPIPE. This
  // wait also relies on the program having opened the FIFO; otherwise the feeder would still be
  // blocked in open.
  waitpid(writer, nullptr, 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "norvakit: --in 0=pipe: a pipe, whose length is not known until it ends: give --samples or "
                   "--seconds\n");

  writer = feed(dir / "pipe", wav);
  r = run({"render", "halmo~ 4", "--in", "0=pipe", "--samples", "3000", "-o", "out.wav"});
  waitpid(writer, nullptr, 0);
  ASSERT_EQ(r.status, 0) << r.err;
  const Sound out = read_sound(dir / "out.wav");
  ASSERT_EQ(out.info.frames, 3000);
  // Frame 999 is the last one fed. Magnitudes are summed so that channels of opposite sign cannot
  // cancel out; from frame 1000 on, the output must be exactly zero.
  double before = 0;
  for (int k = 0; k < 4; ++k) before += std::abs(out.at(999, k));
  EXPECT_GT(before, 0.1);
  for (long i = 1000; i < 3000; ++i)
    for (int k = 0; k < 4; ++k) ASSERT_EQ(out.at(i, k), 0.0f) << i;
}

TEST_F(Program, TheObjectsModuleIsAnInputToo) {
  fs::create_directory(dir / "mods");
  // Works on a copy, so a failed refusal would overwrite only the test's own module and not the
  // built one.
  fs::copy_file(fs::path(NORVAKIT_MODULE_DIR) / "orvel~.so", dir / "mods/orvel~.so");
  const std::string module = slurp(dir / "mods/orvel~.so");
  const Outcome r = run({"render", "orvel~ 4 p", "--path", "mods", "--in", "0=noise", "--samples", "100", "--type",
                         "wav", "-o", "mods/orvel~.so"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "norvakit: -o mods/orvel~.so is the file that \"orvel~ 4 p\" reads: refusing to write over an input\n");
  EXPECT_EQ(slurp(dir / "mods/orvel~.so"), module);
}

TEST_F(Program, PlotsGoThroughLinksAndIntoDevicesInPlace) {
  if (!make_devices(dir)) GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
  write("real.png", "old");
  fs::create_symlink("real.png", dir / "link.png");
  Outcome r = run({"plot", "halmo~ 4", "-o", "link.png"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Replacing the output path by a rename would turn the link into a regular file, which this
  // catches.
  EXPECT_TRUE(is_kind(dir / "link.png", S_IFLNK));
  // A PNG file starts with byte 0x89 followed by the letters "PNG", hence the offset of 1.
  EXPECT_EQ(slurp(dir / "real.png").substr(1, 3), "PNG");

  r = run({"plot", "halmo~ 4", "-o", "null.png"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = run({"plot", "halmo~ 4", "-o", "full.svg"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "norvakit: cannot write full.svg: No space left on device\n");
  for (const char* node : {"null.png", "full.svg"}) EXPECT_TRUE(is_kind(dir / node, S_IFCHR)) << node;
  // The exact listing also shows that no temporary file stays behind; finish() has already removed
  // the two logs.
  EXPECT_EQ(files(), (std::vector<std::string>{"full", "full.svg", "link.png", "null.png", "real.png"}));
}

TEST_F(Program, AFullStandardOutputIsAFailure) {
  if (!make_devices(dir)) GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
  // The child gets this descriptor only as its standard output: dup2 clears close-on-exec on the
  // copy, while the original closes at exec.
  const int full = open((dir / "full").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const std::vector<std::string> commands[] = {
      {"gains", "orvel~ 4 p", "1 90"}, {"info", "orvel~ 4 p"}, {"list"}, {"demo", "--list"}, {"--help"},
      {"render", "orvel~ 4 p", "--in", "0=noise", "--samples", "100", "-o", "-"},
  };
  for (const std::vector<std::string>& args : commands) {
    const Outcome r = finish(spawn_on(dir, args, full), dir);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(last_line(r.err), "norvakit: cannot write standard output: No space left on device") << args[0];
  }
  close(full);
}

TEST_F(Program, InputsThatCannotBeReadSayWhy) {
  fs::create_directory(dir / "folder");
  {
    std::ifstream whole("/usr/share/libmysofa/default.sofa", std::ios::binary);
    std::string head(4096, '\0');
    // Keeps just the first 4096 bytes, so the file begins as a real SOFA file but lacks the rest.
    whole.read(head.data(), static_cast<std::streamsize>(head.size()));
    std::ofstream(dir / "cut.sofa", std::ios::binary) << head;
  }
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--in", "0=folder", "-o", "x.wav"}, "norvakit: cannot read folder: it is a folder\n"},
      {{"--in", "0=noise", "--samples", "100", "--binaural", "x.wav", "--hrtf", "folder"},
       "norvakit: --hrtf: cannot read HRTF set folder: it is a folder\n"},
      {{"--in", "0=noise", "--samples", "100", "--binaural", "x.wav", "--hrtf", "cut.sofa"},
       "norvakit: --hrtf: cannot read HRTF set cut.sofa: a damaged or truncated SOFA file (its HDF5 structure is "
       "incomplete)\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "halmo~ 4"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.error);
  }
  // No x.wav in the list: a run that fails on its input must not leave an output file.
  EXPECT_EQ(files(), (std::vector<std::string>{"cut.sofa", "folder"}));
}

TEST_F(Program, UsageErrorsExitWithStatusOne) {
  const std::vector<std::string> cases[] = {
      {"render", "orvel~ 4", "--sampels", "10"},        // unknown option
      {"render", "orvel~ 4", "--chain", "16"},          // a value outside its set
      {"render", "orvel~ 4", "--path", "nowhere"},      // a folder that is not there
      {"render"},                                       // no box text
      {},                                               // no command
      {"plot", "orvel~ 4", "-o", "p.png", "surplus"},  // an argument too many
  };
  for (const std::vector<std::string>& args : cases) {
    const Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << r.err;
    // Only the prefix is compared, so the wording of usage messages can change without breaking
    // this test.
    EXPECT_EQ(r.err.rfind("norvakit: ", 0), 0u) << r.err;
  }
  for (const char* ok : {"--help", "--version"}) EXPECT_EQ(run({ok}).status, 0) << ok;
  EXPECT_EQ(run({"render", "--help"}).status, 0);
}

}  // namespace norvakit::cli_test
