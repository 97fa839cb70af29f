// Where renders go: outputs that equal an input, links, devices, FIFOs,
// standard output, files the user may not write, full disks, and the
// file types chosen by extension.
#include "tests/cli/program.h"

#include <grp.h>
#include <pwd.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <chrono>
#include <cstring>
#include <thread>

namespace norvakit::cli_test {
namespace {

// 8 channels of 1000 frames, so 8000 samples, which is where the counts below come from. There is
// no output here: the tests add their own through ring().
const std::vector<std::string> RING = {"render", "orvel~ 8 p", "--in",      "0=noise",
                                       "--in",   "1=dc:1",     "--samples", "1000"};

std::vector<std::string> ring(std::vector<std::string> extra) {
  std::vector<std::string> a = RING;
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// The format tag and channel mask of a WAV or RF64 file's fmt chunk.
std::pair<unsigned, unsigned> wav_tag_and_mask(const std::string& bytes) {
  const std::size_t fmt = bytes.find("fmt ");
  // The mask ends 32 bytes after the start of the chunk: 8 for its name and size, then 20 + 4 in
  // its body. A shorter file, or one without the chunk, gives {0, 0}, which matches none of the
  // expected tags.
  if (fmt == std::string::npos || bytes.size() < fmt + 32) return {0, 0};
  auto le = [&](std::size_t at, int n) {
    unsigned v = 0;
    // Goes from the highest byte down: FE FF in the file gives 0xFF first and then 0xFFFE. The
    // cast to unsigned char is needed because a plain char may be signed, and a byte from 0x80 up
    // would then fill the upper bits with ones.
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
  };
  const std::size_t body = fmt + 8;
  const unsigned tag = le(body, 2);
  // 0xFFFE is the extensible form of the header. Plain forms have no mask, so 0 is returned
  // instead of whatever bytes lie at that place.
  return {tag, tag == 0xFFFE ? le(body + 20, 4) : 0};
}

bool is_kind(const fs::path& p, mode_t kind) {
  struct stat st {};
  // lstat looks at the link itself where stat would follow it, which is what lets callers check
  // that a link is still a link. A missing path gives false.
  return lstat(p.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// Reads what the program writes to a FIFO until it exits.
std::string read_fifo_while(pid_t pid, const fs::path& fifo, Outcome* outcome, const fs::path& dir) {
  const int fd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  std::string bytes;
  int status = -1;
  for (int i = 0; i < 600 && fd >= 0; ++i) {
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 50);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
    if (status >= 0) break;  // drained once more after the exit
    status = child::wait(pid, 0);
  }
  if (fd >= 0) close(fd);
  outcome->status = status >= 0 ? status : child::wait(pid);
  outcome->err = slurp(dir / "stderr.log");
  fs::remove(dir / "stdout.log");
  fs::remove(dir / "stderr.log");
  return bytes;
}

}  // namespace

TEST_F(Program, AnOutputThatIsAFileTheRunReadsIsRefused) {
  make_wav(dir / "in.wav", 1, 500);
  // The target is relative to the folder of the link. The hard link made next is a second name for
  // the same file with no path leading back to in.wav, so comparing resolved paths would not
  // reveal it.
  fs::create_symlink("in.wav", dir / "link.wav");
  fs::create_hard_link(dir / "in.wav", dir / "hard.wav");
  fs::create_directory(dir / "sub");
  write("moves.txt", "0 in2 90\n");
  fs::copy_file("/usr/share/libmysofa/default.sofa", dir / "my.sofa");
  // Contents before the runs, compared at the end: a refusal that came after the file was opened
  // for writing would show as a truncated input.
  const std::string wav = slurp(dir / "in.wav"), sofa = slurp(dir / "my.sofa"), score = slurp(dir / "moves.txt");
  // The rows go from the plain name to detours, links and other kinds of input. The last two set
  // two outputs against each other: a.wav does not exist yet, so there the names alone have to
  // tell, while in.wav and hard.wav are one existing file.
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"--in", "0=in.wav", "-o", "in.wav"}, "-o in.wav is the file that --in 0=in.wav reads"},
      {{"--in", "0=in.wav:1", "-o", "sub/../in.wav"}, "-o sub/../in.wav is the file that --in 0=in.wav:1 reads"},
      {{"--in", "0=link.wav", "-o", "hard.wav"}, "-o hard.wav is the file that --in 0=link.wav reads"},
      {{"--in", "0=in.wav", "--binaural", "link.wav"}, "--binaural link.wav is the file that --in 0=in.wav reads"},
      {{"--score", "moves.txt", "-o", "moves.txt"}, "-o moves.txt is the file that --score reads"},
      {{"--binaural", "my.sofa", "--hrtf", "my.sofa"}, "--binaural my.sofa is the file that --hrtf reads"},
      {{"-o", "a.wav", "--binaural", "sub/../a.wav"}, "-o a.wav and --binaural sub/../a.wav name the same file"},
      {{"-o", "in.wav", "--binaural", "hard.wav"}, "-o in.wav and --binaural hard.wav name the same file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "orvel~ 8 p", "--samples", "100"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << c.error;
    // The messages about an input contain "reads" and end with the refusal; those about two
    // outputs do not and end at once. A new row's wording has to respect this.
    const std::string tail = std::strstr(c.error, "reads") ? ": refusing to write over an input\n" : "\n";
    EXPECT_EQ(r.err, std::string("norvakit: ") + c.error + tail);
  }
  EXPECT_EQ(slurp(dir / "in.wav"), wav);
  EXPECT_EQ(slurp(dir / "my.sofa"), sofa);
  EXPECT_EQ(slurp(dir / "moves.txt"), score);
  // Still a link, so the run did not replace it with a regular file of the same name either.
  EXPECT_TRUE(is_kind(dir / "link.wav", S_IFLNK));
  EXPECT_EQ(files(), (std::vector<std::string>{"hard.wav", "in.wav", "link.wav", "moves.txt", "my.sofa", "sub"}));
}

TEST_F(Program, LinksPlantedInASharedFolderAreNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  const passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  // A sticky folder anyone may write, like /tmp, holding another user's
  // links: one to nothing, one to a file that exists.
  fs::create_directory(dir / "shared");
  ASSERT_EQ(chmod((dir / "shared").c_str(), 01777), 0);
  write("mine.wav", "mine");
  fs::create_symlink("../victim.wav", dir / "shared/new.wav");
  fs::create_symlink("../mine.wav", dir / "shared/old.wav");
  for (const char* link : {"shared/new.wav", "shared/old.wav"}) {
    ASSERT_EQ(lchown((dir / link).c_str(), nobody->pw_uid, nobody->pw_gid), 0);
    Outcome r = run(ring({"-o", link}));
    EXPECT_EQ(r.status, 1) << link;
    EXPECT_EQ(r.err, std::string("norvakit: cannot write ") + link +
                         ": it is a link owned by another user in a shared folder (remove it, or choose another name)\n");
  }
  EXPECT_FALSE(fs::exists(dir / "victim.wav"));
  EXPECT_EQ(slurp(dir / "mine.wav"), "mine");
  // The folder's owner may keep links there.
  ASSERT_EQ(lchown((dir / "shared/new.wav").c_str(), 0, 0), 0);
  EXPECT_EQ(run(ring({"-o", "shared/new.wav"})).status, 0);
  EXPECT_TRUE(fs::exists(dir / "victim.wav"));
}

TEST_F(Program, LinksDevicesAndFifosAreWrittenInPlace) {
  // A link to an existing file and a dangling one: their targets are
  // written, the links stay.
  fs::create_directory(dir / "real");
  write("real/old.wav", "old");
  fs::create_symlink("real/old.wav", dir / "old-link.wav");
  fs::create_symlink("real/new.wav", dir / "new-link.wav");
  for (const char* link : {"old-link.wav", "new-link.wav"}) {
    Outcome r = run(ring({"-o", link}));
    ASSERT_EQ(r.status, 0) << r.err;
    // Writing a new file and renaming it over the name given would turn the link into a regular
    // file. The target has to be resolved first.
    EXPECT_TRUE(is_kind(dir / link, S_IFLNK)) << link;
  }
  // The file held the three bytes "old", so being readable as 8 channels shows that the target was
  // rewritten through the link.
  EXPECT_EQ(read_sound(dir / "real/old.wav").info.channels, 8);
  EXPECT_EQ(read_sound(dir / "real/new.wav").info.frames, 1000);
  EXPECT_EQ(fs::directory_iterator(dir / "real")->path().filename().string().find("partial"), std::string::npos);

  // A FIFO is written as a stream, in AU.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  Outcome r;
  const std::string bytes = read_fifo_while(spawn(ring({"-o", "pipe"}), dir), dir / "pipe", &r, dir);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(is_kind(dir / "pipe", S_IFIFO));
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before read_sound opens it.
  std::ofstream(dir / "got.au", std::ios::binary) << bytes;
  Sound s = read_sound(dir / "got.au");
  // The name "pipe" has no extension. A regular file of such a name would be WAV, so here the kind
  // of the output decides the type.
  EXPECT_EQ(s.info.format, SF_FORMAT_AU | SF_FORMAT_FLOAT);
  EXPECT_EQ(s.frames.size(), 8000u);
  fs::remove(dir / "got.au");
  // Headers completed after the samples cannot go through a pipe.
  for (const char* fifo : {"pipe.wav", "pipe.flac"}) {
    ASSERT_EQ(mkfifo((dir / fifo).c_str(), 0600), 0);
    // Nobody reads these FIFOs, and a plain open for writing would wait for a reader. The run can
    // return because the refusal comes before that.
    r = run(ring({"-o", fifo}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("norvakit: cannot write ") + fifo + ": a pipe cannot carry "), std::string::npos)
        << r.err;
  }

  // A folder, a socket and a file in no folder are refused.
  const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  // Zeroed, and filled with at most one byte less than the field holds, so the path always ends in
  // a zero byte.
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, (dir / "sock").c_str(), sizeof addr.sun_path - 1);
  // bind is what creates the socket's entry in the folder. Closing the descriptor later does not
  // remove it, so it can still be checked after the runs.
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  for (auto [name, why] : {std::pair{"real", "it is a folder"},
                           {"sock", "it is a socket"},
                           {"nowhere/x.wav", "No such file or directory"}}) {
    r = run(ring({"-o", name}));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("norvakit: cannot write ") + name + ": " + why), std::string::npos) << r.err;
  }
  close(sock);
  EXPECT_TRUE(is_kind(dir / "sock", S_IFSOCK));

  // Devices made here: one that takes everything, one that is always full.
  if (mknod((dir / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
      mknod((dir / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0)
    GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
  // Reached when mknod succeeded, which usually takes root. Otherwise the test ends above as
  // skipped, after the checks on links, FIFOs and sockets have run.
  r = run(ring({"-o", "null"}));
  EXPECT_EQ(r.status, 0) << r.err;
  r = run(ring({"-o", "full"}));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("norvakit: cannot write full: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << r.err;
  // The render itself could be written, but its preview goes to the full device. The two outputs
  // stand or fall together, so x.wav must not remain.
  r = run({"render", "orvel~ 8 p", "--in", "0=noise", "--samples", "1000", "-o", "x.wav", "--binaural", "full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("norvakit: cannot write full: "), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "x.wav"));
  // The nodes are still character devices: neither a success nor a failure may put a regular file
  // in their place or remove them.
  for (const char* node : {"null", "full"}) EXPECT_TRUE(is_kind(dir / node, S_IFCHR)) << node;
}

TEST_F(Program, DashWritesTheRenderToStandardOutput) {
  ASSERT_EQ(run(ring({"-o", "ref.wav"})).status, 0);
  const Sound ref = read_sound(dir / "ref.wav");
  struct Case {
    std::vector<std::string> args;
    int type, channels;
    long frames;
  } cases[] = {
      {{"-o", "-"}, SF_FORMAT_AU, 8, 1000},
      {{"-o", "-", "--format", "s24"}, SF_FORMAT_AU, 8, 1000},
      {{"-o", "/dev/stdout", "--format", "s24"}, SF_FORMAT_AU, 8, 1000},
      // The preview on stdout, the render beside it.
      {{"--binaural", "-", "-o", "ring.wav"}, SF_FORMAT_AU, 2, -1},
  };
  for (const Case& c : cases) {
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    const pid_t pid = spawn_on(dir, ring(c.args), out[1]);
    close(out[1]);
    // Read back from the pipe itself, as a consumer downstream would.
    SF_INFO info{};
    SNDFILE* f = sf_open_fd(out[0], SFM_READ, &info, SF_TRUE);
    std::vector<float> got;
    if (f) {
      std::vector<float> buf(4096 * static_cast<std::size_t>(info.channels));
      for (sf_count_t n; (n = sf_readf_float(f, buf.data(), 4096)) > 0;)
        got.insert(got.end(), buf.begin(), buf.begin() + n * info.channels);
      sf_close(f);
    } else {
      close(out[0]);
    }
    const int status = child::wait(pid);
    const std::string err = slurp(dir / "stderr.log");
    ASSERT_EQ(status, 0) << err;
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr) << "\n" << err;
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.type);
    EXPECT_EQ(info.channels, c.channels);
    if (c.frames < 0) {
      EXPECT_GT(got.size(), 2000u);  // the render and the responses' ringing
      EXPECT_EQ(read_sound(dir / "ring.wav").frames, ref.frames);
      continue;
    }
    ASSERT_EQ(got.size(), ref.frames.size());
    for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], ref.frames[i], 1e-6) << i;  // s24: 6e-8
  }
  EXPECT_FALSE(fs::exists(dir / "-"));

  // Not onto a terminal.
  int master = -1, slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const pid_t pid = spawn_on(dir, ring({"-o", "-"}), slave);
  close(slave);
  const Outcome r = finish(pid, dir);
  close(master);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "norvakit: cannot write -o - (standard output): standard output is a terminal; redirect it to a file "
            "or a pipe\n");
}

TEST_F(Program, AnExistingFileTheUserMayNotWriteIsRefused) {
  // As a shell redirection would: root may write any file, so a root run
  // is dropped to nobody, in a folder where nobody may replace files.
  const bool root = geteuid() == 0;
  const uid_t nobody = 65534;
  // The order is fixed: after setuid the process has lost the right to change its groups. The
  // lambda captures nothing, so the + below can turn it into a plain function pointer.
  auto as_nobody = [] { return setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0; };
  // Open to all, so that nobody can create files here. A refusal below then comes from the file's
  // own mode or owner and not from the folder.
  ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
  struct Case {
    const char* name;
    mode_t mode;
    bool theirs;  // owned by root while the run is nobody's
    bool refused;
  } cases[] = {
      {"readonly.wav", 0444, false, true},
      {"theirs.wav", 0644, true, true},
      {"mine.wav", 0644, false, false},
  };
  for (const Case& c : cases) {
    // A file of another user takes two users, which a run without root cannot arrange. This is
    // also why the count of files at the end depends on root.
    if (c.theirs && !root) continue;
    write(c.name, "keep");
    ASSERT_EQ(chmod((dir / c.name).c_str(), c.mode), 0);
    // The read-only file and the writable one are given to nobody. The read-only one is thus
    // refused for its mode alone, although its owner could change that mode.
    if (root && !c.theirs) {
      ASSERT_EQ(chown((dir / c.name).c_str(), nobody, nobody), 0);
    }
    Outcome r = finish(spawn_on(dir, ring({"-o", c.name}), -1, root ? +as_nobody : nullptr), dir);
    if (c.refused) {
      EXPECT_EQ(r.status, 1) << c.name;
      EXPECT_EQ(last_line(r.err), std::string("norvakit: cannot write ") + c.name + ": Permission denied");
      EXPECT_EQ(slurp(dir / c.name), "keep");
      struct stat st {};
      ASSERT_EQ(stat((dir / c.name).c_str(), &st), 0);
      // The permission bits are compared without the file type. They have to stay too: replacing
      // the file, or making it writable for a moment, could leave others behind.
      EXPECT_EQ(st.st_mode & 07777, c.mode) << c.name;
    } else {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(read_sound(dir / c.name).info.channels, 8);
    }
  }
  EXPECT_EQ(files().size(), root ? 3u : 2u);  // nothing partial left

  // Writable, but in a sticky folder that lets only its owner replace it.
  if (!root) return;
  fs::create_directory(dir / "sticky");
  ASSERT_EQ(chmod((dir / "sticky").c_str(), 01777), 0);
  write("sticky/theirs.wav", "keep");
  // Mode 0666 lets nobody open the file for writing, so a check of its permissions alone would
  // pass. The sticky bit on the folder is what forbids renaming or removing another user's file.
  ASSERT_EQ(chmod((dir / "sticky/theirs.wav").c_str(), 0666), 0);
  const Outcome r = finish(spawn_on(dir, ring({"-o", "sticky/theirs.wav"}), -1, +as_nobody), dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(last_line(r.err), "norvakit: cannot write sticky/theirs.wav: it belongs to another user in a folder "
                              "where only its owner may replace it");
  EXPECT_EQ(slurp(dir / "sticky/theirs.wav"), "keep");
}

TEST_F(Program, SizesAreCheckedBeforeTheRender) {
  write("big.wav", "keep");
  // Sizes are frames x channels x bytes plus 4608: 10^12 x 8 x 4 + 4608 = 32000000004608. With
  // --normalize, 8 bytes per sample are added to the 4, so 10^12 x 8 x 12 + 4608 = 96000000004608.
  // The preview counts 44100 frames more than the render, and the longest render needs 2^67 bytes
  // before the 4608.
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      // Samples x channels x bytes overflows 64 bits.
      {{"--samples", "4611686018427387904", "-o", "big.wav"},
       "norvakit: cannot write big.wav: the render (4611686018427387904 frames of 8 channels) needs 137438953472.00 "
       "GiB (147573952589676417536 bytes), more than any file can hold"},
      {{"--samples", "4611686018427387904", "--binaural", "big.wav"},
       "norvakit: cannot write big.wav: the render (4611686018427432004 frames of 2 channels) needs"},
      // 32 TB: more than the test's disk.
      {{"--samples", "1000000000000", "-o", "big.wav"},
       "norvakit: cannot write big.wav: the render needs 29802.32 GiB (32000000004608 bytes) and "},
      // A normalisation keeps the frames as doubles beside the file as well.
      {{"--samples", "1000000000000", "-o", "big.wav", "--normalize"},
       "norvakit: cannot write big.wav: the render needs 89406.97 GiB (96000000004608 bytes) and "},
      {{"--samples", "200000000", "-o", "big.aiff"},
       "norvakit: cannot write big.aiff: AIFF holds at most 4.00 GiB (4294901760 bytes) of samples and the render "
       "(200000000 frames of 8 channels) needs 5.96 GiB (6400000000 bytes)"},
      {{"--samples", "200000000", "-o", "big.au"}, "norvakit: cannot write big.au: AU holds at most 4.00 GiB"},
      {{"-o", "x.flac", "--format", "f32"}, "norvakit: cannot write x.flac: FLAC holds integer samples only"},
      {{"-o", "x.mp3"}, "norvakit: cannot write x.mp3: unknown file type \".mp3\""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"render", "orvel~ 8 p", "--in", "0=noise"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    Outcome r = run(args);
    EXPECT_EQ(r.status, 1) << c.error;
    EXPECT_EQ(last_line(r.err).rfind(c.error, 0), 0u) << r.err;
    // The free space depends on the machine, so for these rows the end of the message is checked
    // and the figure is not. The rows with a frame count in brackets do not contain this phrase.
    if (std::strstr(c.error, "the render needs")) {
      EXPECT_EQ(r.err.substr(r.err.size() - 6), " free\n") << r.err;
    }
  }
  Outcome r = run({"render", "orvel~ 16 p", "--samples", "100", "-o", "x.flac"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(last_line(r.err), "norvakit: cannot write x.flac: FLAC holds at most 8 channels and the render has 16 "
                              "(.wav, .w64 or .caf hold any number)");
  EXPECT_EQ(slurp(dir / "big.wav"), "keep");
  EXPECT_EQ(files(), (std::vector<std::string>{"big.wav"}));

  // A large render says how large before it starts; interrupted, it
  // leaves the file of the same name as it was.
  const pid_t pid = spawn({"render", "orvel~ 64 p", "--in", "0=noise", "--samples", "3000000", "--format", "f64",
                           "-o", "big.wav"},
                          dir);
  std::string err;
  // Polls for the announcement for up to 1000 x 10 ms, 10 s, so that the signal arrives once the
  // program has announced the size and not while it is still starting.
  for (int i = 0; i < 1000 && err.find("will take") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    err = slurp(dir / "stderr.log");
  }
  kill(pid, SIGINT);
  r = finish(pid, dir);
  // 3000000 frames x 64 channels x 8 bytes are 1536000000, and 8192 more make the figure in the
  // message, 1.43 GiB.
  EXPECT_NE(r.err.find("norvakit: big.wav will take 1.43 GiB (1536008192 bytes)"), std::string::npos) << r.err;
  // 130 is 128 + 2, the number of SIGINT: callers can tell an interruption from the status 1 of a
  // refusal.
  EXPECT_EQ(r.status, 130) << r.err;
  // The old contents survive, so the unfinished render cannot have been written into big.wav
  // itself.
  EXPECT_EQ(slurp(dir / "big.wav"), "keep");
  EXPECT_EQ(files(), (std::vector<std::string>{"big.wav"}));
}

TEST_F(Program, TheExtensionChoosesTheFileType) {
  struct Case {
    std::vector<std::string> args;
    const char* file;
    // The whole libsndfile format word, container and sample format together. The rows also fix
    // that an upper-case extension counts, that --type wins over the extension, and that a name
    // without one gives WAV.
    int format;
  } cases[] = {
      {{"-o", "a.wav"}, "a.wav", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
      {{"-o", "a.w64", "--format", "s16"}, "a.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
      {{"-o", "a.caf", "--format", "f64"}, "a.caf", SF_FORMAT_CAF | SF_FORMAT_DOUBLE},
      {{"-o", "a.AIFF", "--format", "s24"}, "a.AIFF", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
      {{"-o", "b.aif", "--format", "s16"}, "b.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
      {{"-o", "a.flac"}, "a.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24},  // integer by default
      {{"-o", "a.rf64"}, "a.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT},
      {{"-o", "a.au"}, "a.au", SF_FORMAT_AU | SF_FORMAT_FLOAT},
      {{"-o", "typed.wav", "--type", "caf"}, "typed.wav", SF_FORMAT_CAF | SF_FORMAT_FLOAT},
      {{"-o", "noext"}, "noext", SF_FORMAT_WAVEX | SF_FORMAT_FLOAT},
  };
  for (const Case& c : cases) {
    // The files are left in place on purpose: the masks of a.wav and a.rf64 are read again below.
    Outcome r = run(ring(c.args));
    ASSERT_EQ(r.status, 0) << c.file << ": " << r.err;
    Sound s = read_sound(dir / c.file);
    EXPECT_EQ(s.info.format, c.format) << c.file;
    EXPECT_EQ(s.info.channels, 8) << c.file;
    EXPECT_EQ(s.info.frames, 1000) << c.file;
  }
  // Without --format a FLAC file cannot take the usual float, and the run says which format it
  // chose instead.
  EXPECT_NE(run(ring({"-o", "c.flac"})).err.find("c.flac: FLAC holds integer samples; writing 24-bit"),
            std::string::npos);

  // The channel mask of WAV and RF64 files with more than 2 channels;
  // stereo WAV stays plain.
  EXPECT_EQ(wav_tag_and_mask(slurp(dir / "a.wav")), std::pair(0xFFFEu, 0xFFu));
  EXPECT_EQ(wav_tag_and_mask(slurp(dir / "a.rf64")), std::pair(0xFFFEu, 0xFFu));
  ASSERT_EQ(run({"render", "orvel~ 3 p", "--in", "0=noise", "--samples", "100", "-o", "three.wav", "--binaural",
                 "two.wav"})
                .status,
            0);
  // One bit per channel, from the lowest: 3 channels give binary 111, which is 0x7, as 8 gave 0xFF
  // above.
  EXPECT_EQ(wav_tag_and_mask(slurp(dir / "three.wav")), std::pair(0xFFFEu, 0x7u));
  EXPECT_EQ(wav_tag_and_mask(slurp(dir / "two.wav")).first, 3u);  // IEEE float
  ASSERT_EQ(run({"render", "orvel~ 20 p", "--samples", "100", "-o", "twenty.wav"}).status, 0);
  EXPECT_EQ(wav_tag_and_mask(slurp(dir / "twenty.wav")), std::pair(0xFFFEu, 0u));  // no mask names 20
}

}  // namespace norvakit::cli_test
