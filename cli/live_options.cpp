#include "cli/live_options.h"

#include <arpa/inet.h>

#include <algorithm>

namespace norvakit {

bool parse_outlets(const std::string& text, std::vector<int>* outlets, std::string* error) {
  outlets->clear();
  auto fail = [&](const std::string& why) {
    *error = "--outlets " + text + ": " + why + "; expected outlet numbers from 1 and ranges, e.g. 1-8 or 1,3,5-7";
    return false;
  };
  auto number = [](const std::string& t, int* n) {
    if (t.empty() || t.size() > 5 || t.find_first_not_of("0123456789") != std::string::npos) return false;
    *n = std::stoi(t);
    return *n >= 1;
  };
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find(',', at), text.size());
    const std::string item = text.substr(at, end - at);
    const std::size_t dash = item.find('-');
    int first = 0, last = 0;
    if (!number(item.substr(0, dash), &first) || (dash != std::string::npos && !number(item.substr(dash + 1), &last)))
      return fail("\"" + item + "\" is not an outlet or a range");
    if (dash == std::string::npos) last = first;
    if (last < first) return fail("the range " + item + " runs backwards");
    for (int k = first; k <= last; ++k) outlets->push_back(k);
    at = end + 1;
  }
  std::sort(outlets->begin(), outlets->end());
  outlets->erase(std::unique(outlets->begin(), outlets->end()), outlets->end());
  return true;
}

namespace {

// "[B=]FILE": box B (from 1, default 1) of the boxes given, and the file.
bool read_score(const std::string& text, std::size_t boxes, live::LiveOptions* o, std::string* error) {
  std::string path = text;
  std::size_t b = 1;
  const std::size_t eq = path.find('=');
  if (eq != std::string::npos && eq > 0 && path.find_first_not_of("0123456789") == eq) {
    b = std::stoul(path.substr(0, eq));
    path = path.substr(eq + 1);
  }
  if (b < 1 || b > boxes) {
    *error = "--score " + text + ": there is no box " + std::to_string(b);
    return false;
  }
  o->score_box = int(b - 1);
  o->score = path;
  return true;
}

}  // namespace

bool read_live_arguments(const LiveArguments& a, live::LiveOptions* o, std::string* error) {
  *o = a.options;
  if (!a.outlets.empty() && !parse_outlets(a.outlets, &o->outlets, error)) return false;
  if (!a.score.empty() && !read_score(a.score, o->boxes.size(), o, error)) return false;
  for (const std::string& address : a.allowed) {
    in_addr at{};
    if (inet_pton(AF_INET, address.c_str(), &at) != 1) {
      *error = "--allow " + address + ": not an IPv4 address";
      return false;
    }
    o->allowed.push_back(at.s_addr);
  }
  return true;
}

}  // namespace norvakit
