-- usage: ardour7-lua ardour_program_names.lua SESSION_DIR UNIQUE_ID
-- Prints the presets Ardour lists for an LXVST plug-in (one line each: index and label). Ardour
-- names them from effGetProgramNameIndexed and falls back to "Preset N" when that answers false.
local dir, id = arg[1], arg[2]
assert(create_session(dir, "names", 48000), "create_session failed")
local info = ARDOUR.LuaAPI.new_plugin_info(id, ARDOUR.PluginType.LXVST)
assert(not info:isnil(), "LXVST plug-in not found (in LXVST_PATH and scanned?): " .. id)
local proc = ARDOUR.LuaAPI.new_plugin(Session, id, ARDOUR.PluginType.LXVST, "")
assert(not proc:isnil(), "cannot instantiate " .. id)
local plugin = proc:to_insert():plugin(0)
for i = 0, 127 do
  local preset = plugin:preset_by_uri(string.format("VST:%s:%04d", info.unique_id, i))
  if preset and preset.valid then print(string.format("preset %d: %s", i, preset.label)) end
end
-- Choosing by name loads that program.
local kick = plugin:preset_by_label("004 Kick")
if kick then print("loaded by label:", plugin:load_preset(kick), plugin:last_preset().label) end
close_session()
