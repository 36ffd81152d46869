// The metrics page. Self-contained: a self-hosted service should not make its visitors' browsers
// call out, so the page uses the system fonts and draws its charts on canvases of its own.

#include "internal/metrics/metrics.hpp"

namespace nookery::metrics {

// Gives the whole page as one constant text with style and script inline, so a browser needs no
// second request for assets. The handler in metrics.cpp sends it when the Accept header asks for
// neither JSON nor Prometheus text. The script then fetches its own address with Accept set to
// application/json, which the handler compares exactly; with another value it would get this page
// back and fail to parse it as JSON.
std::string_view Page() {
  // The script keeps 60 samples, about three minutes at one per 3 seconds, and drops the oldest.
  // The newest point sits at the right edge: with two samples, x is 58/59 and 59/59 of the width.
  // The scale's top starts at the given maximum, or at 1 when that is 0, which avoids dividing by
  // zero, and grows to the largest value: a process at 150 percent CPU lifts the top from 100 to
  // 150. On a canvas 110 high, half of the top lands at y = 110 - 2 - 106 * 0.5 = 55. A failed
  // fetch changes only the status line and leaves the charts standing.
  static constexpr std::string_view kPage = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Nookery metrics</title>
<style>
  body { margin: 0; padding: 24px; background: #f4f5f7; color: #222;
         font-family: system-ui, -apple-system, "Segoe UI", Roboto, sans-serif; }
  h1 { font-size: 20px; font-weight: 600; margin: 0 0 16px; }
  .grid { display: grid; grid-template-columns: repeat(auto-fit, minmax(320px, 1fr)); gap: 16px; }
  .card { background: #fff; border-radius: 8px; padding: 16px; box-shadow: 0 1px 3px rgba(0,0,0,.12); }
  .card h2 { font-size: 14px; font-weight: 600; margin: 0 0 4px; color: #555; }
  .value { font-size: 22px; font-variant-numeric: tabular-nums; margin-bottom: 8px; }
  .value small { font-size: 13px; color: #777; }
  canvas { width: 100%; height: 110px; display: block; }
  #status { font-size: 12px; color: #888; margin-top: 16px; }
</style>
</head>
<body>
<h1>Nookery metrics</h1>
<div class="grid">
  <div class="card"><h2>CPU</h2><div class="value" id="cpu-v">&ndash;</div><canvas id="cpu-c"></canvas></div>
  <div class="card"><h2>Memory</h2><div class="value" id="ram-v">&ndash;</div><canvas id="ram-c"></canvas></div>
  <div class="card"><h2>TCP connections</h2><div class="value" id="conns-v">&ndash;</div><canvas id="conns-c"></canvas></div>
  <div class="card"><h2>Load average</h2><div class="value" id="load-v">&ndash;</div><canvas id="load-c"></canvas></div>
</div>
<div id="status">waiting for the first figures&hellip;</div>
<script>
(function () {
  "use strict";
  var keep = 60, history = [];
  var colors = ["#2b6cb0", "#dd6b20"];
  function mib(bytes) { return (bytes / 1048576).toFixed(1) + " MiB"; }
  function draw(id, series, max) {
    var canvas = document.getElementById(id), ratio = window.devicePixelRatio || 1;
    var w = canvas.clientWidth, h = canvas.clientHeight;
    canvas.width = w * ratio; canvas.height = h * ratio;
    var g = canvas.getContext("2d");
    g.scale(ratio, ratio);
    g.clearRect(0, 0, w, h);
    g.strokeStyle = "#e2e8f0"; g.lineWidth = 1;
    for (var i = 0; i <= 4; i++) { var y = Math.round(h * i / 4) + 0.5; g.beginPath(); g.moveTo(0, y); g.lineTo(w, y); g.stroke(); }
    var top = max || 1;
    series.forEach(function (s) { s.forEach(function (v) { if (v > top) top = v; }); });
    series.forEach(function (s, k) {
      g.strokeStyle = colors[k % colors.length]; g.lineWidth = 2; g.beginPath();
      s.forEach(function (v, j) {
        var x = keep > 1 ? w * (j + keep - s.length) / (keep - 1) : 0, y = h - 2 - (h - 4) * v / top;
        if (j === 0) g.moveTo(x, y); else g.lineTo(x, y);
      });
      g.stroke();
    });
  }
  function column(f) { return history.map(f); }
  function render() {
    var m = history[history.length - 1];
    document.getElementById("cpu-v").innerHTML = m.pid.cpu.toFixed(1) + "% <small>process</small> &middot; " + m.os.cpu.toFixed(1) + "% <small>host</small>";
    document.getElementById("ram-v").innerHTML = mib(m.pid.ram) + " <small>process</small> &middot; " + mib(m.os.ram) + " / " + mib(m.os.total_ram) + " <small>host</small>";
    document.getElementById("conns-v").innerHTML = m.pid.conns + " <small>process</small> &middot; " + m.os.conns + " <small>host</small>";
    document.getElementById("load-v").textContent = m.os.load_avg.toFixed(2);
    draw("cpu-c", [column(function (x) { return x.pid.cpu; }), column(function (x) { return x.os.cpu; })], 100);
    draw("ram-c", [column(function (x) { return x.pid.ram; }), column(function (x) { return x.os.ram; })], 0);
    draw("conns-c", [column(function (x) { return x.pid.conns; }), column(function (x) { return x.os.conns; })], 0);
    draw("load-c", [column(function (x) { return x.os.load_avg; })], 1);
  }
  function refresh() {
    fetch(window.location.pathname, { headers: { "Accept": "application/json" }, credentials: "same-origin", cache: "no-store" })
      .then(function (r) { if (!r.ok) throw new Error("HTTP " + r.status); return r.json(); })
      .then(function (m) {
        history.push(m);
        if (history.length > keep) history.shift();
        render();
        document.getElementById("status").textContent = "updated " + new Date().toLocaleTimeString() + ", every 3 seconds";
      })
      .catch(function (e) { document.getElementById("status").textContent = "no figures: " + e.message; });
  }
  refresh();
  setInterval(refresh, 3000);
})();
</script>
</body>
</html>
)html";
  // The view points at a string literal, which lives as long as the program, so callers may keep
  // it and must not free it. The handler still copies it into a string for each response. The text
  // ends at the first closing parenthesis followed by html and a double quote, so that sequence
  // must not occur inside the page.
  return kPage;
}

}  // namespace nookery::metrics
