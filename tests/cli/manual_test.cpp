// The manual as a reader meets it: the man page formatted to plain text,
// and live's --help.
#include "tests/cli/program.h"

#include <cstdio>
#include <map>
#include <regex>

namespace norvakit::cli_test {
namespace {

// The man page as groff shows it, without bold or underline, split into
// its sections (a heading is a line at the left margin).
std::map<std::string, std::string> man_sections() {
  std::map<std::string, std::string> sections;
  FILE* p = popen("groff -man -Tutf8 -P-cbou -rLL=200n " NORVAKIT_MAN " 2>&1", "r");
  if (!p) return sections;
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
  pclose(p);
  std::istringstream lines(text);
  std::string line, heading;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] != ' ') heading = line;
    else sections[heading] += line + "\n";
  }
  return sections;
}

// The example lines of a help text: those under "Examples:" that name the
// program or its tools, without their indent.
std::vector<std::string> examples_of(const std::string& help) {
  std::vector<std::string> out;
  const std::size_t at = help.find("\nExamples:\n");
  std::istringstream lines(at == std::string::npos ? "" : help.substr(at + 11));
  for (std::string line; std::getline(lines, line) && !line.empty();)
    if (line.rfind("  ", 0) == 0) out.push_back(line.substr(2));
  return out;
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(Program, TheManPageCoversLive) {
  std::map<std::string, std::string> man = man_sections();
  ASSERT_FALSE(man["NAME"].empty()) << "groff could not format " NORVAKIT_MAN;
  EXPECT_TRUE(has(man["NAME"], "live")) << man["NAME"];
  EXPECT_TRUE(has(man["DESCRIPTION"], "norvakit live runs")) << man["DESCRIPTION"];

  // The program's own examples, then live's, each with what it shows.
  const std::string& examples = man["EXAMPLES"];
  const std::vector<std::string> own = examples_of(run({"--help"}).out);
  ASSERT_FALSE(own.empty());
  for (const std::string& e : own) EXPECT_TRUE(has(examples, "       " + e + "\n")) << e << "\n" << examples;
  EXPECT_TRUE(has(own.back(), "norvakit live")) << "the top-level help shows live too";
  for (const char* option : {"--inputs", "--record", "--http"})
    EXPECT_TRUE(std::regex_search(examples, std::regex("norvakit live [^\n]*" + std::string(option))))
        << option << "\n" << examples;

  // Each command's statuses: live ends 0 on Ctrl-C, 1 when the server goes.
  const std::string& status = man["EXIT STATUS"];
  EXPECT_TRUE(std::regex_search(status, std::regex("live +0 when stopped by Ctrl-C"))) << status;
  EXPECT_TRUE(has(status, "when the JACK server goes away")) << status;
  EXPECT_TRUE(has(status, "render, demo")) << status;
  EXPECT_TRUE(has(status, "130 when interrupted")) << status;
  for (const char* page : {"jackd(1)", "jack_connect(1)", "oscsend(1)"})
    EXPECT_TRUE(has(man["SEE ALSO"], page)) << page << ": " << man["SEE ALSO"];
}

TEST_F(Program, LiveHelpSaysNoTypesAndShowsItsOptionsAtWork) {
  const Outcome r = run({"live", "--help"});
  ASSERT_EQ(r.status, 0);
  // A value's name, not its C++ type or its check: --port PORT, not
  // --port INT:INT in [0 - 65535].
  std::smatch noise;
  EXPECT_FALSE(std::regex_search(r.out, noise, std::regex("\\b(INT|UINT|FLOAT|TEXT|POSITIVE|NONNEGATIVE)\\b| in \\[")))
      << noise.str() << "\n" << r.out;
  EXPECT_TRUE(has(r.out, "--port PORT=4001")) << r.out;
  const std::vector<std::string> examples = examples_of(r.out);
  for (const char* option : {"--inputs", "--record", "--http"})
    EXPECT_TRUE(std::any_of(examples.begin(), examples.end(),
                            [&](const std::string& e) { return e.rfind("norvakit live ", 0) == 0 && has(e, option); }))
        << option << "\n" << r.out;
  // The range is still checked, and said on an error.
  const Outcome bad = run({"live", "orvel~ 8 p", "--port", "70000"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(has(bad.err, "not in range 0 to 65535")) << bad.err;
}

}  // namespace
}  // namespace norvakit::cli_test
