-- Script of the platform plugin. The plugin runs this file when it starts
-- and again whenever the file is written, before its next call into it.
--
-- OnHostedNetworkSwChanged(param) is called when an application reports that
-- the device's hosted network (its own wireless access point, which wireless
-- projection uses) was switched. `param` is the event's parameter as a table;
-- the global `context` holds the whole request package that reported it
-- (SessionId, Sender, Receiver, Parameter, ...). JSON arrays arrive as tables
-- indexed from 0.
--
-- The function returns two values: true and the JSON text of a package that
-- describes the capability call to make, or false (nothing is sent). The
-- package members read by the plugin:
--   Receiver      bus name of the plugin to call, sent as it stands
--                 ("All" when empty)
--   Parameter     the "Actions" document: Actions.<plugin name> = { Action = ..., arguments }
--   NeedResponse  whether to wait for the answer (only when the caller asks
--                 for one)
--   Timeout       seconds to wait; 5 when 0

-- A small JSON encoder: tables with the integer keys 0..n-1 or 1..n become
-- arrays, other tables objects with their keys in sorted order; nil, NaN and
-- infinities become null.
local json = {}

local escapes = {
  ['"'] = '\\"', ['\\'] = '\\\\', ['\b'] = '\\b', ['\f'] = '\\f',
  ['\n'] = '\\n', ['\r'] = '\\r', ['\t'] = '\\t',
}

local function encode_string(s)
  return '"' .. s:gsub('[%c"\\]', function(c)
    return escapes[c] or string.format('\\u%04x', c:byte())
  end) .. '"'
end

-- First index of an array-like table (0 or 1), or nil for an object.
local function array_base(t)
  local count, min, max = 0, nil, nil
  for k in pairs(t) do
    if math.type(k) ~= 'integer' then return nil end
    count = count + 1
    if not min or k < min then min = k end
    if not max or k > max then max = k end
  end
  if count == 0 then return nil end
  if (min == 0 or min == 1) and max - min + 1 == count then return min end
  return nil
end

function json.encode(value)
  local kind = type(value)
  if kind == 'nil' then
    return 'null'
  elseif kind == 'boolean' then
    return value and 'true' or 'false'
  elseif kind == 'number' then
    if math.type(value) == 'integer' then return string.format('%d', value) end
    if value ~= value or value == math.huge or value == -math.huge then return 'null' end
    return string.format('%.14g', value)
  elseif kind == 'string' then
    return encode_string(value)
  elseif kind == 'table' then
    local parts = {}
    local base = array_base(value)
    if base then
      local last = base
      for k in pairs(value) do if k > last then last = k end end
      for i = base, last do parts[#parts + 1] = json.encode(value[i]) end
      return '[' .. table.concat(parts, ',') .. ']'
    end
    local keys = {}
    for k in pairs(value) do keys[#keys + 1] = tostring(k) end
    table.sort(keys)
    for _, k in ipairs(keys) do
      local v = value[k]
      if v == nil then v = value[tonumber(k)] end
      parts[#parts + 1] = encode_string(k) .. ':' .. json.encode(v)
    end
    return '{' .. table.concat(parts, ',') .. '}'
  end
  error('cannot encode a ' .. kind .. ' as JSON')
end

-- The projection application serves the hosted network: tell it that the
-- network changed, with what the reporter said and who reported it.
local RECEIVER = 'Business_ProjectorApp'

function OnHostedNetworkSwChanged(param)
  if type(param) ~= 'table' or param.State == nil then
    -- Nothing to pass on without the new state of the switch.
    return false, 'HostedNetworkSwChanged without a State'
  end

  local action = { Action = 'NetworkStateChange', Network = 'HostedNetwork' }
  for key, value in pairs(param) do
    if key ~= 'Action' then action[key] = value end
  end
  if type(context) == 'table' then
    action.ReportedBy = context.Sender
    action.ReportSession = context.SessionId
  end

  local package = {
    Receiver = RECEIVER,
    NeedResponse = false,
    Timeout = 5,
    Parameter = { Actions = { [RECEIVER] = action } },
  }
  return true, json.encode(package)
end
