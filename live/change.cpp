/*
 * Checks a JSON body field by field and builds the equivalent OSC message from it. The result is
 * written to out only after every check has passed. With sources {0, 4}, box 2, source 3 and
 * position [0, 1] give /norvakit/2/list 3 0 1.
 */
#include "live/change.h"

#include <nlohmann/json.hpp>

#include <cmath>

namespace norvakit::live {
namespace {

constexpr double kMostCoordinate = 1e4;

bool refuse(std::string* why, const std::string& text) {
  *why = text;
  return false;
}

}  // namespace

bool parse_change(std::string_view body, const std::vector<int>& sources, OscMessage* out, std::string* why) {
  using json = nlohmann::json;
  // The last argument turns exceptions off: unreadable text yields a discarded value, which is not
  // an object and is refused by the next check.
  const json change = json::parse(body.begin(), body.end(), nullptr, false);
  if (!change.is_object()) return refuse(why, "not a JSON object");
  // A missing key becomes null and fails its type check below. value() throws on anything but an
  // object, so the check above has to come first.
  const json box = change.value("box", json()), source = change.value("source", json()),
             at = change.value("position", json());
  if (!box.is_number_integer() || box.get<long long>() < 1 || box.get<long long>() > (long long)sources.size())
    return refuse(why, "\"box\" is a box's number, from 1");
  const std::size_t b = std::size_t(box.get<long long>());
  const int most = sources[b - 1];
  if (most > 0 && (!source.is_number_integer() || source.get<long long>() < 1 || source.get<long long>() > most))
    return refuse(why, "\"source\" is a source's number, from 1 to " + std::to_string(most));
  if (!at.is_array() || at.size() < 2 || at.size() > 3) return refuse(why, "\"position\" is two or three numbers");
  OscMessage m;
  m.path = "/norvakit/" + std::to_string(b) + "/list";
  if (most > 0) {
    OscArg s;
    s.type = 'i';
    s.integer = source.get<long long>();
    m.args.push_back(s);
  }
  for (const json& v : at) {
    if (!v.is_number() || !std::isfinite(v.get<double>()) || std::fabs(v.get<double>()) > kMostCoordinate)
      return refuse(why, "\"position\" is two or three finite numbers");
    OscArg a;
    a.type = 'f';
    a.number = v.get<double>();
    m.args.push_back(a);
  }
  *out = std::move(m);
  return true;
}

}  // namespace norvakit::live
