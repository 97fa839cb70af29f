// The example scores in examples/: each one's "# $ norvakit ..." lines are
// run as written, from a folder that holds the examples, so that every
// example keeps rendering without an error from the program or the object.
#include "tests/cli/program.h"

using namespace norvakit::cli_test;

namespace {

const fs::path examples_dir = NORVAKIT_EXAMPLES_DIR;

std::vector<std::string> example_files() {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(examples_dir, ec))
    if (e.path().extension() == ".txt") out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::vector<std::string>> commands_in(const fs::path& file) {
  std::vector<std::vector<std::string>> out;
  std::istringstream in(slurp(file));
  const std::string mark = "# $ norvakit ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(mark, 0) == 0) out.push_back(shell_words(line.substr(mark.size())));
  return out;
}

class Example : public Program, public ::testing::WithParamInterface<std::string> {};

TEST_P(Example, RendersAsItsCommandSays) {
  fs::create_directory_symlink(examples_dir, dir / "examples");
  const std::vector<std::vector<std::string>> commands = commands_in(examples_dir / GetParam());
  ASSERT_FALSE(commands.empty()) << GetParam() << " has no \"# $ norvakit ...\" line";
  for (const std::vector<std::string>& args : commands) {
    std::string text;
    for (const std::string& a : args) text += " " + a;
    Outcome r = run(args);
    ASSERT_EQ(r.status, 0) << text << "\n" << r.err;
    EXPECT_EQ(r.err.find("error"), std::string::npos) << text << "\n" << r.err;

    // Every render writes the length it asks for, and not silence.
    const auto o = std::find(args.begin(), args.end(), "-o");
    const auto s = std::find(args.begin(), args.end(), "--seconds");
    ASSERT_TRUE(o != args.end() && o + 1 != args.end() && s != args.end() && s + 1 != args.end()) << text;
    const Sound sound = read_sound(dir / *(o + 1));
    EXPECT_EQ(sound.info.frames, std::stol(*(s + 1)) * 44100) << text;
    EXPECT_GT(sound.info.channels, 1) << text;
    float peak = 0;
    for (float v : sound.frames) peak = std::max(peak, std::abs(v));
    EXPECT_GT(peak, 0.1f) << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Examples, Example, ::testing::ValuesIn(example_files()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = fs::path(info.param).stem().string();
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// An examples folder with nothing in it would pass unnoticed.
TEST(Examples, AreThere) { EXPECT_GE(example_files().size(), 4u); }

}  // namespace
