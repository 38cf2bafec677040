// The overview page at "/": what the service holds, for a person watching a
// session. It polls /__control/state every 3 seconds and builds the tables
// with textContent only, because window titles and notes come from the
// desktop and must never be read as markup.

export const OVERVIEW_PAGE = `<!doctype html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Kestrova substitute service</title>
<style>
  :root {
    --bg: #0f1218; --panel: #171b23; --line: #262c38; --text: #e6e9ef; --muted: #8a93a6;
    --accent: #7c83ff; --green: #34d399; --red: #f87171; --amber: #fbbf24; --blue: #60a5fa;
  }
  * { box-sizing: border-box; }
  body { margin: 0; background: var(--bg); color: var(--text);
    font: 14px/1.45 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif; }
  header { display: flex; align-items: center; gap: 16px; padding: 18px 28px; border-bottom: 1px solid var(--line);
    position: sticky; top: 0; background: rgba(15,18,24,.92); backdrop-filter: blur(6px); z-index: 1; }
  header h1 { font-size: 17px; margin: 0; font-weight: 650; letter-spacing: .2px; }
  header .dot { width: 9px; height: 9px; border-radius: 50%; background: var(--green); box-shadow: 0 0 0 4px rgba(52,211,153,.15); }
  header .dot.down { background: var(--red); box-shadow: 0 0 0 4px rgba(248,113,113,.15); }
  header .updated { margin-left: auto; color: var(--muted); font-size: 12px; }
  main { padding: 22px 28px 40px; display: grid; gap: 22px; max-width: 1500px; margin: 0 auto; }
  .stats { display: grid; grid-template-columns: repeat(4, minmax(0, 1fr)); gap: 14px; }
  .stat { background: var(--panel); border: 1px solid var(--line); border-radius: 12px; padding: 14px 16px; }
  .stat b { display: block; font-size: 24px; font-weight: 650; }
  .stat span { color: var(--muted); font-size: 12px; text-transform: uppercase; letter-spacing: .6px; }
  section { background: var(--panel); border: 1px solid var(--line); border-radius: 12px; overflow-x: auto; }
  section h2 { margin: 0; padding: 12px 16px; font-size: 13px; text-transform: uppercase; letter-spacing: .7px;
    color: var(--muted); border-bottom: 1px solid var(--line); font-weight: 600; }
  .cols { display: grid; grid-template-columns: minmax(0, 1fr); gap: 22px; align-items: start; }
  table { width: 100%; border-collapse: collapse; }
  th, td { text-align: left; padding: 8px 12px; border-bottom: 1px solid var(--line); vertical-align: top; }
  th { color: var(--muted); font-weight: 500; font-size: 12px; }
  tr:last-child td { border-bottom: 0; }
  td.num { font-variant-numeric: tabular-nums; white-space: nowrap; }
  .sub { color: var(--muted); font-size: 12px; }
  .ellipsis { max-width: 420px; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
  .badge { display: inline-block; padding: 1px 8px; border-radius: 999px; font-size: 11px; font-weight: 600; letter-spacing: .3px; }
  .RUNNING { background: rgba(52,211,153,.15); color: var(--green); }
  .DONE { background: rgba(138,147,166,.15); color: var(--muted); }
  .MANUAL { background: rgba(96,165,250,.15); color: var(--blue); }
  .PRODUCTIVE { background: rgba(52,211,153,.15); color: var(--green); }
  .UNPRODUCTIVE { background: rgba(248,113,113,.15); color: var(--red); }
  .NEUTRAL { background: rgba(251,191,36,.15); color: var(--amber); }
  .BLUR { background: rgba(124,131,255,.18); color: var(--accent); }
  .shots { display: grid; grid-template-columns: repeat(auto-fill, minmax(220px, 1fr)); gap: 14px; padding: 16px; }
  .shot { border: 1px solid var(--line); border-radius: 10px; overflow: hidden; background: #10131a; }
  .shot a { display: block; aspect-ratio: 16 / 10; background: #0b0d12; }
  .shot img { width: 100%; height: 100%; object-fit: cover; display: block; }
  .shot .meta { padding: 8px 10px; display: grid; gap: 3px; font-size: 12px; }
  .score { height: 4px; border-radius: 2px; background: var(--line); overflow: hidden; }
  .score i { display: block; height: 100%; background: linear-gradient(90deg, var(--amber), var(--green)); }
  .empty { padding: 18px 16px; color: var(--muted); }
  @media (min-width: 1700px) { .cols { grid-template-columns: minmax(0, 3fr) minmax(0, 2fr); } }
  @media (max-width: 800px) { .stats { grid-template-columns: repeat(2, 1fr); } }
</style>
</head>
<body>
<header>
  <span class="dot" id="dot"></span>
  <h1>Kestrova substitute service</h1>
  <span class="updated" id="updated">loading…</span>
</header>
<main>
  <div class="stats">
    <div class="stat"><b id="n-entries">–</b><span>Time entries</span></div>
    <div class="stat"><b id="n-running">–</b><span>Running now</span></div>
    <div class="stat"><b id="n-activities">–</b><span>Activity samples</span></div>
    <div class="stat"><b id="n-screenshots">–</b><span>Screenshots</span></div>
  </div>
  <div class="cols">
    <section>
      <h2>Time entries</h2>
      <table><thead><tr><th>Status</th><th>Who</th><th>Project · task</th><th>Notes</th><th>Started</th><th>Duration</th><th>Proof</th></tr></thead>
      <tbody id="entries"></tbody></table>
    </section>
    <section>
      <h2>Latest activity samples</h2>
      <table><thead><tr><th>When</th><th>Application · window</th><th>Secs</th><th>Category</th></tr></thead>
      <tbody id="activities"></tbody></table>
    </section>
  </div>
  <section>
    <h2>Screenshots</h2>
    <div class="shots" id="shots"></div>
  </section>
</main>
<script>
(function () {
  "use strict";
  function el(tag, cls, text) {
    var n = document.createElement(tag);
    if (cls) n.className = cls;
    if (text !== undefined && text !== null) n.textContent = String(text);
    return n;
  }
  function duration(s) {
    s = Math.max(0, Math.floor(s || 0));
    var h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
    return (h ? h + "h " : "") + (h || m ? m + "m " : "") + r + "s";
  }
  function when(iso) {
    if (!iso) return "";
    var d = new Date(iso);
    var today = new Date().toDateString() === d.toDateString();
    return (today ? "" : d.toLocaleDateString() + " ") + d.toLocaleTimeString();
  }
  function cell(row, content, cls) {
    var td = el("td", cls);
    (Array.isArray(content) ? content : [content]).forEach(function (c) {
      td.appendChild(typeof c === "string" ? document.createTextNode(c) : c);
    });
    row.appendChild(td);
  }
  function fill(tbody, rows, cols, make) {
    tbody.replaceChildren();
    if (!rows.length) {
      var tr = el("tr"), td = el("td", "empty", "Nothing yet.");
      td.colSpan = cols; tr.appendChild(td); tbody.appendChild(tr);
      return;
    }
    rows.forEach(function (r) { tbody.appendChild(make(r)); });
  }
  var lastShots = "";
  function render(s) {
    document.getElementById("n-entries").textContent = s.counts.entries;
    document.getElementById("n-running").textContent = s.counts.running;
    document.getElementById("n-activities").textContent = s.counts.activities;
    document.getElementById("n-screenshots").textContent = s.counts.screenshots;
    fill(document.getElementById("entries"), s.entries, 7, function (e) {
      var tr = el("tr");
      cell(tr, [el("span", "badge " + (e.running ? "RUNNING" : e.source === "manual" ? "MANUAL" : "DONE"),
        e.running ? "running" : e.source === "manual" ? "manual" : "closed")]);
      cell(tr, e.user || "");
      cell(tr, [el("div", "", e.project || "no project"), el("div", "sub", e.task || "")]);
      cell(tr, e.notes || "", "ellipsis");
      cell(tr, [el("div", "", when(e.startTime)), el("div", "sub", e.endTime ? "until " + when(e.endTime) : "heartbeats: " + e.heartbeatCount)], "num");
      cell(tr, duration(e.durationSeconds), "num");
      cell(tr, [el("div", "", e.screenshotCount + " shots"), el("div", "sub", e.activityCount + " samples")], "num");
      return tr;
    });
    fill(document.getElementById("activities"), s.activities, 4, function (a) {
      var tr = el("tr");
      cell(tr, when(a.recordedAt), "num");
      cell(tr, [el("div", "", a.appName), el("div", "sub ellipsis", a.windowTitle)]);
      cell(tr, String(Math.round(a.durationSeconds)), "num");
      cell(tr, [el("span", "badge " + a.category, a.category.toLowerCase())]);
      return tr;
    });
    var key = s.screenshots.map(function (x) { return x.id; }).join();
    if (key === lastShots) return;
    lastShots = key;
    var grid = document.getElementById("shots");
    grid.replaceChildren();
    if (!s.screenshots.length) grid.appendChild(el("div", "empty", "No screenshots yet."));
    s.screenshots.forEach(function (x) {
      var card = el("div", "shot");
      var link = el("a"); link.href = "/__control/screenshots/" + x.id; link.target = "_blank";
      var img = el("img"); img.loading = "lazy"; img.alt = "screenshot " + x.id; img.src = link.href;
      link.appendChild(img); card.appendChild(link);
      var meta = el("div", "meta");
      var top = el("div", "", when(x.capturedAt) + "  ");
      if (x.isBlurred) top.appendChild(el("span", "badge BLUR", "blurred"));
      meta.appendChild(top);
      meta.appendChild(el("div", "sub", (x.project || "no project") + " · " + (x.user || "")));
      meta.appendChild(el("div", "sub", "entry " + x.timeEntryId.slice(0, 8) + " · " + x.width + "×" + x.height + " · " + Math.round(x.bytes / 1024) + " KB"));
      meta.appendChild(el("div", "sub", "activity " + x.activityScore + "% · mouse " + x.mouseEvents + " · keys " + x.keyboardEvents));
      var bar = el("div", "score"), fillBar = el("i"); fillBar.style.width = Math.max(0, Math.min(100, x.activityScore)) + "%";
      bar.appendChild(fillBar); meta.appendChild(bar);
      card.appendChild(meta); grid.appendChild(card);
    });
  }
  function poll() {
    fetch("/__control/state", { cache: "no-store" })
      .then(function (r) { return r.json(); })
      .then(function (j) {
        render(j.data);
        document.getElementById("dot").className = "dot";
        document.getElementById("updated").textContent = "updated " + new Date().toLocaleTimeString();
      })
      .catch(function () {
        document.getElementById("dot").className = "dot down";
        document.getElementById("updated").textContent = "service not answering";
      })
      .finally(function () { setTimeout(poll, 3000); });
  }
  poll();
})();
</script>
</body>
</html>
`;
