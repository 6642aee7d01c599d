// The script of the chart page (dorrit-bus chart): reads the data embedded
// in the page (#chart-data) and draws the lane of the application in front
// and the sequence chart, the chart in slices of rows as they come into view.
// Each row is an object: ms (since the first package), from and to
// (lifeline indexes), response, failure, decision, label, detail, join (the
// row of the request or answer it pairs with, -1 for none), latency (ms, -1
// for none), front (the front span it falls in, -1 for none); each front
// span: from, to (ms) and app. A row with name ("left" or "moved") is the
// router's notice that its lifeline's name left its connection; each gone
// span (lane, from and to rows) is where that name was off the bus: its
// lifeline ends at the notice and starts again with its next package.
(function () {
  'use strict';
  var D = JSON.parse(document.getElementById('chart-data').textContent);
  var NS = 'http://www.w3.org/2000/svg';
  var ROW = 22, SLICE = 200, COL = 150, LEFT = 110, BACKGROUND_ROWS = 3000;
  var rows = D.rows, names = D.names, front = D.front, gone = D.gone || [];
  var seq = document.getElementById('seq');
  var scroll = document.getElementById('scroll');
  var heads = document.getElementById('heads');
  var width = LEFT + names.length * COL;

  function el(name, attrs, parent) {
    var e = document.createElementNS(NS, name);
    for (var k in attrs) e.setAttribute(k, attrs[k]);
    if (parent) parent.appendChild(e);
    return e;
  }
  function text(parent, x, y, s, cls) {
    var t = el('text', {x: x, y: y}, parent);
    if (cls) t.setAttribute('class', cls);
    t.textContent = s;
    return t;
  }
  function title(parent, s) { el('title', {}, parent).textContent = s; }
  var PALETTE = ['#6cb4d9', '#e0a044', '#c86bd8', '#7fbf5f', '#e06c6c', '#8c8ce6', '#d9c84a',
                 '#5fc2b0', '#e68cb4', '#a0a0a0', '#b58a5a', '#9fd36b'];
  var colours = {};
  function colour(name) {
    if (!(name in colours)) colours[name] = PALETTE[Object.keys(colours).length % PALETTE.length];
    return colours[name];
  }
  function seconds(ms) { return '+' + (ms / 1000).toFixed(3) + ' s'; }
  function x(i) { return LEFT + i * COL + COL / 2; }

  // The lane of the application in front: each span as wide as its share
  // of the time, but wide enough to be named (the lane scrolls if need be).
  var lane = document.getElementById('front');
  var laneWidth = Math.max(lane.clientWidth || 0, 600) - 2, MIN_SPAN = 120;
  var total = Math.max(D.duration, 1);
  var spans = front.map(function (s) {
    return Math.max(MIN_SPAN, (s.to - s.from) / total * laneWidth);
  });
  var svg = el('svg', {width: Math.max(laneWidth, spans.reduce(function (a, b) { return a + b; }, 0)),
                       height: 34, class: 'lane'}, lane);
  var order = [], at = 0;
  front.forEach(function (s, i) {
    var g = el('g', {class: 'span', 'data-app': s.app}, svg);
    el('rect', {x: at, y: 2, width: spans[i] - 2, height: 30, fill: colour(s.app)}, g);
    text(g, at + 4, 15, s.app);
    text(g, at + 4, 28, seconds(s.from), 'when');
    title(g, s.app + ' in front ' + seconds(s.from) + ' .. ' + seconds(s.to));
    order.push(s.app);
    at += spans[i];
  });
  lane.setAttribute('data-front', order.join(' '));
  var legend = document.getElementById('front-order');
  legend.textContent = order.length ? order.map(function (n, i) {
    return n + ' (' + seconds(front[i].from) + ')';
  }).join('  \u2192  ') : 'no decision of the platform in this recording';

  // Lifeline heads, kept in view while the chart scrolls.
  var hs = el('svg', {width: width, height: 28}, heads);
  names.forEach(function (n, i) {
    el('rect', {x: x(i) - COL / 2 + 6, y: 2, width: COL - 12, height: 24, rx: 4, class: 'head'}, hs);
    text(hs, x(i), 19, n, 'headtext');
  });
  text(hs, 4, 19, 'time', 'headtext left');

  seq.style.height = (rows.length * ROW + 8) + 'px';
  seq.style.width = width + 'px';
  var drawn = {}, count = 0, slices = Math.ceil(rows.length / SLICE);

  function drawSlice(c) {
    if (drawn[c] || c < 0 || c >= slices) return;
    drawn[c] = true;
    var first = c * SLICE, last = Math.min(rows.length, first + SLICE);
    var s = el('svg', {width: width, height: (last - first) * ROW, class: 'slice',
                       'data-slice': c, style: 'top:' + (first * ROW) + 'px'});
    names.forEach(function (n, i) {
      // The lifeline, but not where its name is off the bus.
      var y0 = 0, h = (last - first) * ROW;
      gone.forEach(function (g) {
        if (g.lane !== i || g.to <= first || g.from >= last) return;
        var gy0 = (g.from - first) * ROW + ROW - 6, gy1 = (g.to - first) * ROW;
        if (gy0 > y0) el('line', {x1: x(i), y1: y0, x2: x(i), y2: gy0, class: 'life'}, s);
        y0 = Math.max(y0, gy1);
      });
      if (y0 < h) el('line', {x1: x(i), y1: y0, x2: x(i), y2: h, class: 'life'}, s);
    });
    for (var r = first; r < last; r++) {
      var row = rows[r], y = (r - first) * ROW + ROW - 6;
      var response = row.response, fail = row.failure, decision = row.decision;
      var cls = 'pkg' + (response ? ' response' : ' request') + (fail ? ' fail' : '') +
                (decision ? ' decision' : '');
      var g = el('g', {class: cls, 'data-row': r}, s);
      title(g, seconds(row.ms) + '  ' + row.detail);
      text(g, 4, y + 3, seconds(row.ms), 'time');
      if (row.front >= 0) {
        var band = el('rect', {x: 94, y: y - ROW + 8, width: 10, height: ROW, fill: colour(front[row.front].app)}, g);
        title(band, front[row.front].app + ' in front');
      }
      var x1 = x(row.from), x2 = x(row.to);
      if (row.name) {
        // A name leaving: its lifeline ends in a cross; passing to another
        // connection: a ring on it.
        g.setAttribute('class', 'pkg name ' + row.name);
        if (row.name === 'left') {
          el('path', {d: 'M' + (x1 - 6) + ' ' + (y - 6) + ' l12 12 m0 -12 l-12 12', class: 'end'}, g);
        } else {
          el('circle', {cx: x1, cy: y, r: 5, class: 'moved'}, g);
        }
        text(g, x1 + 10, y - 4, row.label, 'label');
        continue;
      }
      if (x1 === x2) {
        el('path', {d: 'M' + x1 + ' ' + (y - 6) + ' h24 v10 h-22', class: 'arrow',
                    'marker-end': fail ? 'url(#headfail)' : 'url(#head)'}, g);
      } else {
        el('line', {x1: x1, y1: y, x2: x2 + (x2 > x1 ? -3 : 3), y2: y, class: 'arrow',
                    'marker-end': fail ? 'url(#headfail)' : 'url(#head)'}, g);
      }
      var lx = Math.min(x1, x2) + (x1 === x2 ? 30 : 8);
      text(g, lx, y - 4, (fail ? '\u2716 ' : '') + row.label, 'label');
      if (response && row.join >= 0) {
        // The join: along the requester's lifeline, from the request down to its answer.
        var yq = (row.join - first) * ROW + ROW - 6, jx = x2 - 5;
        el('path', {d: 'M' + (jx + 4) + ' ' + yq + ' h-4 V' + y + ' h4', class: 'join'}, g);
      }
    }
    seq.appendChild(s);
    count += last - first;
    seq.setAttribute('data-drawn', count);
    if (count === rows.length) seq.setAttribute('data-complete', 'true');
  }

  function drawVisible() {
    var top = Math.max(0, scroll.scrollTop - heads.offsetHeight);
    var c0 = Math.floor(top / (SLICE * ROW));
    var c1 = Math.floor((top + scroll.clientHeight) / (SLICE * ROW));
    for (var c = c0 - 1; c <= c1 + 1; c++) drawSlice(c);
  }
  var pending = false;
  scroll.addEventListener('scroll', function () {
    if (pending) return;
    pending = true;
    window.requestAnimationFrame(function () { pending = false; drawVisible(); });
  });
  drawVisible();
  if (rows.length === 0) seq.setAttribute('data-complete', 'true');
  // A moderate recording is drawn whole in the background, one slice at a time.
  if (rows.length <= BACKGROUND_ROWS) {
    var next = 0;
    (function more() {
      while (next < slices && drawn[next]) next++;
      if (next >= slices) return;
      drawSlice(next);
      window.setTimeout(more, 0);
    })();
  }
  document.body.setAttribute('data-ready', 'true');
})();
