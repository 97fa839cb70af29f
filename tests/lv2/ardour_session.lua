-- A session in headless Ardour (ardour7-lua) on the JACK server named by
-- JACK_DEFAULT_SERVER. NVK_MODE "create" makes it: a mono track, its input
-- from NVK_INPUT, carrying orvel~ on 8 loudspeakers (polar) whose angle
-- follows NVK_STEPS ("SAMPLE:DEGREES,...", each held until the next, or with
-- NVK_INTERPOLATION=linear a ramp from each to the next), the preset
-- NVK_PRESET applied when given, the 8 outlets straight to an 8-channel
-- master (no panner on the way), and saves it. "load" opens it again.
-- Either way, with NVK_EXPORT_DIR, it is exported (NVK_SECONDS from 0, 32-bit
-- float, NVK_EXPORT_DIR/export.wav): "exported" once the file is written.
local dir, name = os.getenv("NVK_SESSION_DIR"), "orvel"
local rate = 48000
AudioEngine:set_backend("JACK", "", "")

local function orvel(s)
  for r in s:get_tracks():iter() do
    local p = r:nth_plugin(0)
    if not p:isnil() then return r, p end
  end
end

-- The track's input from NVK_INPUT. JACK may refuse while the track's
-- ports settle, and a session opened again may not have made its saved
-- connection yet: a few tries.
local function connect_input(t)
  local input, from = t:input():audio(0), os.getenv("NVK_INPUT")
  for _ = 1, 50 do
    if input:connected_to(from) or input:connect(from) == 0 then break end
    ARDOUR.LuaAPI.usleep(100000)
  end
  assert(input:connected_to(from), "the track's input is not connected to " .. from)
end

local s
if os.getenv("NVK_MODE") == "create" then
  s = create_session(dir, name, rate)
  assert(s, "no session")
  local master = s:master_out()
  while master:n_inputs():n_audio() < 8 do master:input():add_port("", nil, ARDOUR.DataType("audio")) end
  while master:n_outputs():n_audio() < 8 do master:output():add_port("", nil, ARDOUR.DataType("audio")) end
  -- Not strict I/O: the plug-in's 8 outlets are the track's 8 outputs.
  local t = s:new_audio_track(1, 8, nil, 1, "source", ARDOUR.PresentationInfo.max_order,
                              ARDOUR.TrackMode.Normal, false):front()
  local p = ARDOUR.LuaAPI.new_plugin(s, "urn:norvakit:orvel-8-nocv", ARDOUR.PluginType.LV2, "")
  assert(not p:isnil(), "Ardour did not load urn:norvakit:orvel-8-nocv")
  assert(t:add_processor_by_index(p, 0, nil, true) == 0)
  -- Ardour's panners would spread each outlet over the ring again.
  t:panner_shell():set_bypassed(true)
  master:panner_shell():set_bypassed(true)
  t:input():disconnect_all(nil)
  connect_input(t)
  -- Monitoring is a real-time control: the process thread takes the value
  -- later, and a session saved before would reopen monitoring nothing.
  local monitoring = t:monitoring_control()
  monitoring:set_value(ARDOUR.MonitorChoice.MonitorInput, PBD.GroupControlDisposition.NoGroup)
  for _ = 1, 100 do
    if monitoring:get_value() == ARDOUR.MonitorChoice.MonitorInput then break end
    ARDOUR.LuaAPI.usleep(50000)
  end
  assert(monitoring:get_value() == ARDOUR.MonitorChoice.MonitorInput, "the track does not monitor its input")

  local insert = p:to_insert()
  local plugin = insert:plugin(0)
  local controls = {}
  for n = 0, 31 do
    local port, ok = plugin:nth_parameter(n, true)
    if not ok then break end
    controls[plugin:parameter_label(port)] = {n = n, port = port}
  end
  ARDOUR.LuaAPI.set_processor_param(p, controls["coordinate type"].n, 0)
  local _, cl = ARDOUR.LuaAPI.plugin_automation(p, controls["angle"].n)
  cl:set_interpolation(os.getenv("NVK_INTERPOLATION") == "linear" and Evoral.InterpolationStyle.Linear
                       or Evoral.InterpolationStyle.Discrete)
  for at, degrees in os.getenv("NVK_STEPS"):gmatch("(%d+):([-%d.]+)") do
    cl:add(Temporal.timepos_t(tonumber(at)), tonumber(degrees), false, false)
  end
  insert:to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, controls["angle"].port), false
  ):set_automation_state(ARDOUR.AutoState.Play)

  local preset = os.getenv("NVK_PRESET") or ""
  if preset ~= "" then
    local record = plugin:preset_by_label(preset)
    assert(record, "no preset " .. preset)
    assert(plugin:load_preset(record), "preset " .. preset .. " not loaded")
  end
else
  s = load_session(dir, name)
  assert(s, "the session did not load")
  local t = orvel(s)
  assert(t, "the loaded session has no plug-in")
  connect_input(t)
  -- An export started at once was seen silent: the opened session's graph
  -- takes a moment to run its input. Wait until the track's meter hears
  -- the plug-in (on any loudspeaker), then a moment more.
  local meter, heard = t:peak_meter(), false
  for _ = 1, 100 do
    for n = 0, 7 do
      if meter:meter_level(n, ARDOUR.MeterType.MeterPeak) > -90 then heard = true end
    end
    if heard then break end
    ARDOUR.LuaAPI.usleep(100000)
  end
  assert(heard, "the opened session's track never sounded")
  ARDOUR.LuaAPI.usleep(200000)
end

-- Saved once made; an opened session is left as it was saved, so that each
-- opening finds the same one.
if os.getenv("NVK_MODE") == "create" then s:save_state("", false, false, false, false, false) end
if os.getenv("NVK_EXPORT_DIR") then
  local export = s:simple_export()
  export:set_name("export")
  export:set_folder(os.getenv("NVK_EXPORT_DIR"))
  export:set_range(0, math.floor(tonumber(os.getenv("NVK_SECONDS")) * rate))
  -- 32-bit float WAV: the export preset the test writes in Ardour's settings.
  assert(export:set_preset("6e1b3c1e-6f0a-4c3e-9b1d-0a6b2f9c8d41"), "no export preset")
  assert(export:run_export(), "the export failed")
  print("exported")
end
close_session()
quit()
