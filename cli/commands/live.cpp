#include "cli/commands/commands.h"

#include "cli/commands/command.h"

#include <CLI/CLI.hpp>

namespace norvakit {

// The live command's options, read into the live host's by run_live.
CLI::App* add_live_command(CLI::App& app, LiveArguments* arguments) {
  live::LiveOptions* o = &arguments->options;
  // The help names a port PORT; its range is said by the error, not as a type.
  const CLI::Validator kPort = CLI::Range(0, 65535).description("");
  CLI::App* live = app.add_subcommand("live", "Run objects in a JACK client, driven over OSC (native and ADM-OSC).");
  live->add_option("BOXTEXT", o->boxes, "One or more boxes, e.g. \"poly.halmo~ 4 8 p\" \"orvel~ 8 p\"")->required()->type_name("");
  live->add_option("--name", o->name, "The JACK client's name")->capture_default_str()->type_name("NAME");
  live->add_option("--inputs", o->inputs,
                   "Connect the boxes' source ports, in order, from the output ports whose names match "
                   "this regular expression (e.g. system:capture_), and those that appear later")->type_name("PATTERN");
  live->add_option("--outputs", o->outputs,
                   "Connect each box's outlet k to the k-th input port matching this regular expression "
                   "(e.g. system:playback_)")->type_name("PATTERN");
  live->add_option("--port", o->port, "UDP port for OSC (0: any free one, said at start)")
      ->check(kPort)->capture_default_str()->type_name("PORT");
  live->add_option("--listen", o->address,
                   "IPv4 address to listen on, or a multicast group to join (then also the address of the "
                   "group's interface, at the same port)")->capture_default_str()->type_name("ADDR");
  live->add_option("--listen-interface", o->interface,
                   "The interface to join the --listen group on (default: the one its route uses)")
      ->type_name("NAME");
  live->add_option("--allow", arguments->allowed, "Take OSC only from these senders (IPv4 addresses; repeatable)")
      ->allow_extra_args(false)->type_name("ADDR");
  live->add_option("--reply-port", o->reply_port, "Port at the sender's address where queries are answered")
      ->check(CLI::Range(1, 65535).description(""))->capture_default_str()->type_name("PORT");
  live->add_option("--delay-untagged", o->delay_untagged_ms,
                   "Take a message without a time tag as if tagged with its arrival plus MS milliseconds, so "
                   "that renderers whose arrivals differ by less agree to the sample (0: at the next block; at most 10000)")
      ->check(CLI::Range(0.0, 10000.0).description(""))->type_name("MS")->capture_default_str();
  live->add_option("--reference", o->reference, "Our distance for an ADM-OSC distance of 1 (above 0)")
      ->check(CLI::PositiveNumber.description(""))->capture_default_str()->type_name("DISTANCE");
  live->add_option("--score", arguments->score,
                   "Play a score (the render's format) to box B (default 1) in real time, from the start")
      ->type_name("[B=]FILE");
  live->add_option("--record", o->record,
                   "Record what each box's inlets receive and its outlets send (float WAV) and every message "
                   "it takes (a score), into PREFIX-in.wav, PREFIX-out.wav and PREFIX-score.txt (several "
                   "boxes: PREFIX-B-...); at the end, the render command that gives the outlets again")
      ->type_name("PREFIX");
  live->add_option("--outlets", arguments->outlets,
                   "Give ports to these outlets only (from 1, e.g. 1-8 or 9-16): one machine's part of a "
                   "hall that several share")
      ->type_name("LIST");
  live->add_option("--scene-from", o->scene_from,
                   "Before the first block, ask this controller or peer renderer for every object's position, "
                   "gain, mute and name (ADM-OSC queries, answered at --reply-port) and start from its answers")
      ->type_name("HOST:PORT");
  add_path_option(live, &o->paths);
  live->add_option("--http", o->http,
                   "Serve the control page on this TCP port (0: any free one); its address, with an "
                   "access token, is said at start")->check(kPort)->type_name("PORT");
  live->add_option("--http-listen", o->http_address,
                   "IPv4 address to serve the page on (another than the loopback address exposes "
                   "the sound system to the network: the token is then all that guards it)")
      ->capture_default_str()->type_name("ADDR");
  live->add_flag("-q,--quiet", o->quiet, "Only errors and warnings");
  live->footer(
      "Ports: BOX-WHAT, BOX counting from 1: 1-source, 1-distance, 1-angle, ...,\n"
      "1-speaker-1...; poly.halmo~ and poly.orvel~ have 1-source-1..S.\n"
      "OSC (UDP, loopback unless --listen says otherwise; --allow applies to a\n"
      "group's senders alike):\n"
      "  /norvakit/B/in/I ARGS     ARGS to inlet I of box B (a number, a list, or a\n"
      "                            selector and its arguments); B from 1, * for all\n"
      "  /norvakit/B/SELECTOR ARGS that message to inlet 0, e.g. /norvakit/1/list 1 90\n"
      "  /adm/obj/N/azim|elev|dist|aed|x|y|z|xy|xyz|gain|mute|w|dref|dmax|name\n"
      "      ADM-OSC; object N is source N over the boxes in order (a poly.halmo~\n"
      "      or poly.orvel~ of S sources holds S); no arguments: a query, answered\n"
      "      to the sender at --reply-port.\n"
      "Examples:\n"
      "  jackd -d dummy -r 48000 -p 64 &\n"
      "  norvakit live \"orvel~ 8 p\" --inputs system:capture_1 --outputs system:playback_ &\n"
      "  oscsend 127.0.0.1 4001 /adm/obj/1/azim f 30\n"
      "A take of four sources from a player's ports (Ctrl-C ends it and prints the\n"
      "render command that gives its outlets again):\n"
      "  norvakit live \"poly.halmo~ 4 8 p\" --inputs 'player:out_[1-4]$' --record take\n"
      "The control page (open the address it prints, with its token):\n"
      "  norvakit live \"octel~ s\" \"orvel~ 8 p\" --http 8080");
  add_verbose_flag(live);
  return live;
}

int run_live(const LiveArguments& arguments) {
  console_to_stderr();
  const live::LiveOptions& o = arguments.options;
  add_module_paths(o.paths);
  std::string error;
  live::LiveOptions options;
  if (!read_live_arguments(arguments, &options, &error)) return fail(error);
  options.posts = verbose_posts();  // the console's own listener is set aside while it runs
  return live::live_command(options, &error) ? 0 : fail(error + class_hint(o.boxes.empty() ? "" : o.boxes[0]));
}

}  // namespace norvakit
