// The fleet's live page: one tile per room, kept up by the service's event
// stream (/events: a "snapshot" of every room, then "rooms" with the ones
// that changed). Everything the broker said is shown as text (textContent,
// setAttribute), never as markup. The page fetches nothing but its own
// service's data.
"use strict";

const rooms = new Map();   // id -> room document
const tiles = new Map();   // id -> tile element
let offsetMs = 0;          // the service's clock minus this page's
let brokerUp = false;
let selected = null;
let timelineAsked = 0;

const $ = (id) => document.getElementById(id);
const serverNow = () => Date.now() + offsetMs;

function ago(us) {
  if (!us) return "never";
  const s = Math.max(0, Math.round((serverNow() - us / 1000) / 1000));
  if (s < 60) return s + " s ago";
  if (s < 3600) return Math.floor(s / 60) + " min ago";
  if (s < 86400) return Math.floor(s / 3600) + " h " + Math.floor((s % 3600) / 60) + " min ago";
  return Math.floor(s / 86400) + " d ago";
}

function clock(us) {
  const d = new Date(us / 1000);
  return d.toLocaleTimeString([], { hour12: false });
}

function colour(app) {
  if (!app) return "#d8dce3";
  let h = 0;
  for (let i = 0; i < app.length; i++) h = (h * 31 + app.charCodeAt(i)) % 360;
  return "hsl(" + h + ", 55%, 62%)";
}

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function onlineText(r) {
  if (r.online === null) return "state unknown";
  const when = r.since_exact ? "since " + clock(r.since_us) : "since before " + clock(r.since_us);
  return (r.online ? "online " : "offline ") + when + " (" + ago(r.since_us) + ")";
}

function fill(tile, r) {
  tile.replaceChildren();
  tile.append(el("div", "name", r.id));
  tile.append(el("div", "status", onlineText(r)));
  tile.append(el("div", "front", r.front_known ? (r.front || "nothing in front") : "front unknown"));
  const flags = el("div", "flags");
  flags.append(el("span", r.meeting ? "hot" : "", r.meeting ? "meeting in use" : "no meeting"));
  flags.append(el("span", r.projection ? "hot" : "", r.projection ? "projecting" : "no projection"));
  if (r.display) flags.append(el("span", "", r.display));
  tile.append(flags);
  tile.append(el("div", "last", r.last
    ? "last decision: " + r.last.action + (r.last.to ? " → " + r.last.to : "") + ", " + ago(r.last.seen_us)
    : "no decision seen"));
  const counts = el("div", "counts");
  counts.append(document.createTextNode(r.per_minute + " events/min · "));
  const lost = el("span", r.dropped + r.missed > 0 ? "warn" : "", r.dropped + " dropped");
  counts.append(lost);
  if (r.missed > 0) counts.append(el("span", "warn", " · " + r.missed + " missed"));
  counts.append(document.createTextNode(" · seen " + ago(r.seen_us)));
  tile.append(counts);
}

function matches(r) {
  const name = $("filter-name").value.trim().toLowerCase();
  if (name && !r.id.toLowerCase().includes(name)) return false;
  switch ($("filter-state").value) {
    case "online": return r.online === true;
    case "offline": return r.online !== true;
    case "meeting": return r.meeting;
    case "projection": return r.projection;
    case "dropping": return r.dropped + r.missed > 0;
  }
  return true;
}

function place(id, tile) {
  // Tiles stay sorted by room id. The service sends rooms in that order, so
  // a new tile almost always goes last.
  const box = $("tiles");
  const last = box.lastElementChild;
  if (!last || last.dataset.room < id) {
    box.append(tile);
    return;
  }
  let before = null;
  for (const [other, t] of tiles) if (other > id && (!before || other < before.dataset.room)) before = t;
  box.insertBefore(tile, before);
}

function apply(r) {
  rooms.set(r.id, r);
  let tile = tiles.get(r.id);
  if (!tile) {
    tile = el("article", "tile");
    tile.setAttribute("data-room", r.id);
    tile.addEventListener("click", () => select(r.id));
    place(r.id, tile);
    tiles.set(r.id, tile);
  }
  fill(tile, r);
  tile.setAttribute("data-online", String(r.online));
  tile.setAttribute("data-front", r.front || "");
  tile.setAttribute("data-front-known", String(r.front_known));
  tile.setAttribute("data-meeting", String(r.meeting));
  tile.setAttribute("data-last", r.last ? r.last.action : "");
  tile.setAttribute("data-applied", String(Date.now()));
  tile.hidden = !matches(r);
  tile.classList.toggle("selected", r.id === selected);
  if (r.id === selected) askTimeline();
}

function remove(id) {
  rooms.delete(id);
  const t = tiles.get(id);
  if (t) t.remove();
  tiles.delete(id);
  if (id === selected) select(null);
}

function summary() {
  let online = 0, meeting = 0, projecting = 0, shown = 0;
  for (const r of rooms.values()) {
    if (r.online === true) online++;
    if (r.meeting) meeting++;
    if (r.projection) projecting++;
  }
  for (const t of tiles.values()) if (!t.hidden) shown++;
  $("summary").textContent = rooms.size + " rooms · " + online + " online · " + meeting +
    " in a meeting · " + projecting + " projecting · " + shown + " shown" +
    (brokerUp ? "" : " · broker not connected");
}

function refilter() {
  for (const [id, t] of tiles) t.hidden = !matches(rooms.get(id));
  summary();
}

function select(id) {
  selected = id;
  for (const [other, t] of tiles) t.classList.toggle("selected", other === id);
  $("timeline").hidden = id === null;
  if (id !== null) {
    $("timeline-title").textContent = id;
    askTimeline(true);
  }
}

function askTimeline(now) {
  // At most one request a second while the room keeps changing.
  const t = Date.now();
  if (!now && t - timelineAsked < 1000) return;
  timelineAsked = t;
  const id = selected;
  fetch("api/timeline?room=" + encodeURIComponent(id), { credentials: "same-origin" })
    .then((res) => (res.ok ? res.json() : null))
    .then((doc) => { if (doc && id === selected) drawTimeline(doc); })
    .catch(() => {});
}

function drawTimeline(doc) {
  const bar = $("timeline-bar"), list = $("timeline-list");
  bar.replaceChildren();
  list.replaceChildren();
  const from = doc.from_us, to = doc.now_us, span = to - from;
  let front = null, offline = false, start = from;
  const segs = [];
  const close = (end) => { if (end > start) segs.push({ from: start, to: end, app: front, offline: offline }); start = end; };
  for (const e of doc.entries) {
    const at = Math.max(e.us, from);
    close(at);
    if (e.kind === "front") front = e.app;
    else offline = e.kind === "offline";
    if (e.us >= from) {
      const what = e.kind === "front" ? (e.app || "nothing") + " in front" : e.kind;
      list.append(el("li", "", clock(e.us) + "  " + what));
    }
  }
  close(to);
  for (const s of segs) {
    const d = el("div", "seg" + (s.offline ? " offline" : ""));
    d.style.left = ((s.from - from) / span * 100) + "%";
    d.style.width = ((s.to - s.from) / span * 100) + "%";
    if (!s.offline) d.style.background = colour(s.app);
    d.title = (s.offline ? "offline" : (s.app || "nothing in front")) + ", " + clock(s.from) + "–" + clock(s.to);
    d.setAttribute("data-app", s.offline ? "" : (s.app || ""));
    bar.append(d);
  }
  if (!doc.entries.length) list.append(el("li", "empty", "no change in the last hour"));
  bar.setAttribute("data-segments", String(segs.length));
}

function onSnapshot(doc) {
  offsetMs = doc.now_us / 1000 - Date.now();
  brokerUp = doc.broker;
  const seen = new Set();
  for (const r of doc.rooms) { apply(r); seen.add(r.id); }
  for (const id of [...rooms.keys()]) if (!seen.has(id)) remove(id);
  document.body.setAttribute("data-version", String(doc.version));
  document.body.setAttribute("data-ready", "true");
  summary();
}

function onRooms(doc) {
  offsetMs = doc.now_us / 1000 - Date.now();
  brokerUp = doc.broker;
  for (const r of doc.rooms) apply(r);
  for (const id of doc.removed) remove(id);
  document.body.setAttribute("data-version", String(doc.version));
  summary();
}

function connect() {
  const stream = new EventSource("events");
  stream.addEventListener("snapshot", (e) => onSnapshot(JSON.parse(e.data)));
  stream.addEventListener("rooms", (e) => onRooms(JSON.parse(e.data)));
  stream.onerror = () => { $("summary").textContent = "reconnecting to dorrit-fleet…"; };
}

$("filter-name").addEventListener("input", refilter);
$("filter-state").addEventListener("change", refilter);
$("timeline-close").addEventListener("click", () => select(null));
// Ages move on their own: the texts are made again every few seconds.
setInterval(() => { for (const r of rooms.values()) fill(tiles.get(r.id), r); }, 5000);
connect();
