// Writes the bundle's Turtle at build time from what the objects report:
// manifest.ttl naming every plug-in whose box can be created, and one
// description per plug-in with its ports.
//   norvakit_lv2_turtle MODULE_DIR BUNDLE_DIR BINARY
#include "embedded/loader/loader.h"
#include "lv2/family.h"
#include "lv2/ports.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace norvakit::lv2 {
namespace {

const char* const kPrefixes =
    "@prefix atom: <http://lv2plug.in/ns/ext/atom#> .\n"
    "@prefix doap: <http://usefulinc.com/ns/doap#> .\n"
    "@prefix lv2: <http://lv2plug.in/ns/lv2core#> .\n"
    "@prefix patch: <http://lv2plug.in/ns/ext/patch#> .\n"
    "@prefix pset: <http://lv2plug.in/ns/ext/presets#> .\n"
    "@prefix rdf: <http://www.w3.org/1999/02/22-rdf-syntax-ns#> .\n"
    "@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .\n"
    "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
    "@prefix units: <http://lv2plug.in/ns/extensions/units#> .\n"
    "@prefix work: <http://lv2plug.in/ns/ext/worker#> .\n";

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// A number as Turtle reads it back exactly: a decimal with a point.
std::string number(float v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", static_cast<double>(v));
  std::string s = text;
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

void write_port(std::ostream& out, const Port& port, std::size_t index) {
  static const char* const kinds[] = {"lv2:InputPort , lv2:AudioPort", "lv2:OutputPort , lv2:AudioPort",
                                      "lv2:InputPort , lv2:ControlPort", "lv2:InputPort , lv2:CVPort",
                                      "lv2:InputPort , atom:AtomPort"};
  out << "  [\n    a " << kinds[port.kind] << " ;\n    lv2:index " << index << " ;\n    lv2:symbol "
      << quoted(port.symbol) << " ;\n    lv2:name " << quoted(port.name);
  if (!port.comment.empty()) out << " ;\n    rdfs:comment " << quoted(port.comment);
  // A CV port without a buffer leaves its inlet unconnected, as in Pd.
  if (port.kind == Port::CvIn) out << " ;\n    lv2:portProperty lv2:connectionOptional";
  // Optional: hosts that carry no atoms (lv2apply) run the plug-in without.
  // The control designation is how hosts (jalv, Ardour) find the port to
  // send their patch messages to.
  if (port.kind == Port::AtomIn)
    out << " ;\n    atom:bufferType atom:Sequence ;\n    atom:supports patch:Message ;\n    lv2:designation lv2:control ;"
           "\n    lv2:portProperty lv2:connectionOptional";
  if (port.kind == Port::Control) {
    out << " ;\n    lv2:default " << number(port.value) << " ;\n    lv2:minimum " << number(port.minimum)
        << " ;\n    lv2:maximum " << number(port.maximum);
    if (port.toggle) out << " ;\n    lv2:portProperty lv2:toggled";
    else if (port.integer) out << " ;\n    lv2:portProperty lv2:integer";
    if (!port.choices.empty()) out << " , lv2:enumeration";
    for (const auto& [value, label] : port.choices)
      out << " ;\n    lv2:scalePoint [ rdfs:label " << quoted(label) << " ; rdf:value " << value << " ]";
    if (port.unit) out << " ;\n    units:unit units:" << port.unit;
  }
  out << "\n  ]";
}

std::string description(const Variant& v, const Layout& layout) {
  std::ostringstream out;
  out << kPrefixes << "\n<" << v.uri << ">\n  a lv2:Plugin , lv2:SpatialPlugin ;\n  doap:name " << quoted(v.label)
      << " ;\n  lv2:project <urn:norvakit> ;\n  lv2:optionalFeature lv2:hardRTCapable , work:schedule ;\n"
      << "  lv2:extensionData state:interface , work:interface ;\n";
  for (const Port& p : layout.ports)
    if (p.kind == Port::AtomIn) out << "  patch:writable <" << kLayoutUri << "> ;\n";
  out << "  lv2:port\n";
  for (std::size_t i = 0; i < layout.ports.size(); ++i) {
    write_port(out, layout.ports[i], i);
    out << (i + 1 < layout.ports.size() ? " ,\n" : " .\n");
  }
  return out.str();
}

// Rings as studios lay them out, each with a loudspeaker in front (90
// degrees): the angles anticlockwise from there, for a_setpos.
struct Ring {
  const char* name;
  const char* label;
  int speakers;
  const char* angles;
};
const Ring kRings[] = {
    {"diamond", "diamond, a loudspeaker in front", 4, "90 180 270 0"},
    {"five", "5.0: centre, 30 and 110 degrees each side", 5, "90 120 200 340 60"},
    {"hexagon", "hexagon, a loudspeaker in front", 6, "90 150 210 270 330 30"},
    {"octagon", "octagon, a loudspeaker in front", 8, "90 135 180 225 270 315 0 45"},
};

// A preset per ring that fits the plug-in, for those that take a_setpos.
void add_presets(const Variant& v, const Layout& layout, std::ostream& manifest, std::ostream& presets) {
  bool takes = false;
  int outlets = 0;
  for (const Port& p : layout.ports) {
    takes = takes || p.kind == Port::AtomIn;
    outlets += p.kind == Port::AudioOut;
  }
  if (!takes) return;
  for (const Ring& r : kRings) {
    if (r.speakers != outlets) continue;
    const std::string uri = v.uri + "#" + r.name;
    manifest << "\n<" << uri << ">\n  a pset:Preset ;\n  lv2:appliesTo <" << v.uri
             << "> ;\n  rdfs:seeAlso <presets.ttl> .\n";
    presets << "\n<" << uri << ">\n  a pset:Preset ;\n  lv2:appliesTo <" << v.uri << "> ;\n  rdfs:label "
            << quoted(r.label) << " ;\n  state:state [\n    <" << kLayoutUri << "> " << quoted(std::string("a_setpos ") + r.angles)
            << "\n  ] .\n";
  }
}

bool write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << text;
  f.close();
  if (f) return true;
  std::fprintf(stderr, "norvakit_lv2_turtle: cannot write %s\n", path.c_str());
  return false;
}

int write_bundle(const std::string& modules, const std::string& bundle, const std::string& binary) {
  embedded::add_module_path(modules);
  // The objects' banners and reports are not the generator's output.
  embedded::ConsoleCapture quiet([](const embedded::ConsoleLine&) { return true; });
  std::ostringstream manifest;
  manifest << kPrefixes << "\n<urn:norvakit>\n  a doap:Project ;\n  doap:name \"NORVAKIT\" .\n\n<" << kLayoutUri
           << ">\n  a lv2:Parameter ;\n  rdfs:label \"loudspeaker layout\" ;\n"
           << "  rdfs:comment \"One placement message: a_setpos, xy_setpos or ra_setpos and its numbers\" ;\n"
           << "  rdfs:range atom:String .\n";
  std::ostringstream presets;
  presets << kPrefixes;
  for (const Variant& v : family()) {
    std::string why;
    embedded::Instance* object = embedded::create(v.box, &why);
    if (!object) continue;  // a family whose module is not built
    const Layout layout = layout_of(v, *object, fewest_speakers(v.box));
    embedded::destroy(object);
    if (!write_file(bundle + "/" + v.file, description(v, layout))) return 1;
    manifest << "\n<" << v.uri << ">\n  a lv2:Plugin ;\n  lv2:binary <" << binary << "> ;\n  rdfs:seeAlso <"
             << v.file << "> .\n";
    add_presets(v, layout, manifest, presets);
  }
  return write_file(bundle + "/manifest.ttl", manifest.str()) && write_file(bundle + "/presets.ttl", presets.str())
             ? 0
             : 1;
}

}  // namespace
}  // namespace norvakit::lv2

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: norvakit_lv2_turtle MODULE_DIR BUNDLE_DIR BINARY\n");
    return 2;
  }
  return norvakit::lv2::write_bundle(argv[1], argv[2], argv[3]);
}
