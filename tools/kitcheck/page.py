"""The teacher's page of a class (--html FILE): one file, with its styles, its
script and its data inline, that opens in a browser with no network and no
server: the score histogram, each case's pass rate, the class's table
(sortable, filtered by status), each submission's details a click away, and
the pairs of alike submissions side by side.

The data is the kit's JSON less what a hidden case must not show anywhere a
student might see it: its commands, its diff (which hold its input and
expected output) and the tracer's findings. The script writes every text
with textContent, never as markup, so that a name or a diff cannot change
the page."""
import json

from kitcheck.result import STATUSES


def data_of(submissions, summary, pairs):
    """What the page shows, as its script reads it."""
    records = []
    for submission in submissions:
        record = submission.to_json()
        for case in record["cases"]:
            if case["hidden"]:
                case["commands"] = case["diff"] = ""
                case["findings"] = [] if case["findings"] is not None else None
        records.append(record)
    statuses = [{"name": s.name, "meaning": s.meaning} for s in STATUSES.values()]
    return {"summary": summary, "submissions": records, "similar": pairs, "statuses": statuses}


def script_json(data):
    """JSON that may stand inside a <script> element: no "<" (so neither
    "</script>" nor "<!--"), and no line or paragraph separator."""
    text = json.dumps(data, ensure_ascii=False, separators=(",", ":"))
    for character, escaped in (("<", "\\u003c"), ("\u2028", "\\u2028"), ("\u2029", "\\u2029")):
        text = text.replace(character, escaped)
    return text


def html(submissions, summary, pairs, title):
    """The page, as text."""
    data = script_json(data_of(submissions, summary, pairs))
    escaped_title = title.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
    return (
        PAGE.replace("@TITLE@", escaped_title).replace("@STYLE@", STYLE).replace("@SCRIPT@", SCRIPT)
        # The data goes in last: nothing in it is read as a placeholder.
        .replace("@DATA@", data)
    )


PAGE = """<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<meta http-equiv="Content-Security-Policy" content="default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'">
<title>@TITLE@</title>
<style>@STYLE@</style>
</head>
<body>
<header><h1>@TITLE@</h1><p id="overview"></p></header>
<main>
<section id="charts">
  <figure><figcaption>Submissions by score</figcaption><div id="histogram" class="histogram"></div></figure>
  <figure><figcaption>Passed, by case</figcaption><div id="rates"></div></figure>
</section>
<section>
  <h2>Submissions</h2>
  <div class="controls">
    <label>Status <select id="status"><option value="">any</option></select></label>
    <label>Name <input id="search" type="search" placeholder="part of a name"></label>
    <span id="shown"></span>
  </div>
  <table id="class"><thead></thead><tbody></tbody></table>
</section>
<section id="details" hidden>
  <h2 id="details-name"></h2>
  <button id="close" type="button">Close</button>
  <div id="details-body"></div>
</section>
<section id="similarity">
  <h2>Alike submissions</h2>
  <div id="pairs"></div>
</section>
<section id="legend"><h2>Statuses</h2><dl id="statuses"></dl></section>
</main>
<script type="application/json" id="data">@DATA@</script>
<script>@SCRIPT@</script>
</body>
</html>
"""

STYLE = """
:root { --pass: #1a7f37; --fail: #cf222e; --timeout: #bc4c00; --crash: #8250df; --output-limit: #9a6700;
  --build-failed: #57606a; --error: #24292f; --line: #d0d7de; --soft: #f6f8fa; }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.45 system-ui, sans-serif; color: #1f2328; background: #fff; }
header { padding: 1rem 1.5rem; border-bottom: 1px solid var(--line); background: var(--soft); }
h1 { margin: 0 0 .25rem; font-size: 1.6rem; }
h2 { font-size: 1.3rem; margin: 1.5rem 0 .5rem; }
main { padding: 0 1.5rem 2rem; max-width: 1400px; }
#charts { display: flex; flex-wrap: wrap; gap: 2rem; margin-top: 1rem; }
figure { margin: 0; flex: 1 1 380px; }
figcaption { font-weight: 600; margin-bottom: .5rem; }
.histogram { display: flex; align-items: flex-end; gap: 4px; height: 180px; border-bottom: 2px solid #1f2328; }
.bin { flex: 1; display: flex; flex-direction: column; justify-content: flex-end; align-items: center; height: 100%; }
.bin .bar { width: 100%; background: #0969da; min-height: 1px; }
.bin .count { font-size: .85rem; }
.bin-labels { display: flex; gap: 4px; }
.bin-labels span { flex: 1; text-align: center; font-size: .85rem; }
.rate { display: grid; grid-template-columns: 9rem 1fr 8.5rem; gap: .5rem; align-items: center; margin: .3rem 0; }
.rate .track { background: var(--soft); border: 1px solid var(--line); height: 1.3rem; }
.rate .fill { background: var(--pass); height: 100%; }
.controls { display: flex; flex-wrap: wrap; gap: 1rem; align-items: center; margin-bottom: .5rem; }
select, input, button { font: inherit; padding: .2rem .4rem; }
table { border-collapse: collapse; width: 100%; }
th, td { border-bottom: 1px solid var(--line); padding: .3rem .5rem; text-align: left; white-space: nowrap; }
th { cursor: pointer; user-select: none; background: var(--soft); position: sticky; top: 0; }
th[aria-sort=ascending]::after { content: " \\25B2"; }
th[aria-sort=descending]::after { content: " \\25BC"; }
td.number { text-align: right; font-variant-numeric: tabular-nums; }
td a { color: #0969da; cursor: pointer; text-decoration: underline; }
.status { font-weight: 600; }
.status.pass { color: var(--pass); } .status.fail { color: var(--fail); } .status.timeout { color: var(--timeout); }
.status.crash { color: var(--crash); } .status.output-limit { color: var(--output-limit); }
.status.build-failed { color: var(--build-failed); } .status.error { color: var(--error); }
#details { border: 2px solid #0969da; padding: 0 1rem 1rem; margin-top: 1rem; position: relative; }
#close { position: absolute; right: 1rem; top: 1rem; }
pre { background: var(--soft); border: 1px solid var(--line); padding: .5rem; overflow: auto; max-height: 24rem;
  font: 14px/1.35 ui-monospace, monospace; white-space: pre; }
.case { margin: .75rem 0; }
.note { color: #57606a; }
.pair { border: 1px solid var(--line); margin: .75rem 0; padding: .5rem; }
.sides { display: grid; grid-template-columns: 1fr 1fr; gap: .5rem; }
dt { font-weight: 600; } dd { margin: 0 0 .4rem 1rem; }
@media (max-width: 700px) { .sides { grid-template-columns: 1fr; } }
"""

SCRIPT = r"""
"use strict";
const data = JSON.parse(document.getElementById("data").textContent);
const summary = data.summary, submissions = data.submissions;
const caseNames = summary.cases.map(c => c.name);

function el(tag, attributes, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes || {})) node.setAttribute(key, value);
  for (const child of children) node.append(child);
  return node;
}
const number = value => String(Math.round(value * 1000) / 1000);
const percent = share => Math.round(share * 100) + "%";
const statusOf = (submission, index) => submission.build.status === "ok" ? submission.cases[index].status : "build-failed";

const scores = summary.scores;
document.getElementById("overview").textContent =
  `${scores.submissions} submissions; score mean ${number(scores.mean)}, median ${number(scores.median)}, ` +
  `of ${number(scores.maximum)} point${scores.maximum === 1 ? "" : "s"}`;

// The histogram: a bar for each score, or for each tenth of the maximum when the scores are many.
(function histogram() {
  const box = document.getElementById("histogram");
  let bins = scores.distribution.map(point => ({label: number(point.score), count: point.count}));
  if (bins.length > 12) {
    const width = scores.maximum / 10 || 1;
    bins = Array.from({length: 10}, (_, i) => ({label: `${number(i * width)}\u2013${number((i + 1) * width)}`, count: 0}));
    for (const point of scores.distribution)
      bins[Math.min(9, Math.floor(point.score / width))].count += point.count;
  }
  const most = Math.max(1, ...bins.map(bin => bin.count));
  const labels = el("div", {class: "bin-labels"});
  for (const bin of bins) {
    const bar = el("div", {class: "bar", title: `${bin.count} scored ${bin.label}`});
    bar.style.height = (100 * bin.count / most * 0.85) + "%";
    box.append(el("div", {class: "bin", "data-score": bin.label, "data-count": bin.count}, el("span", {class: "count"}, String(bin.count)), bar));
    labels.append(el("span", {}, bin.label));
  }
  box.after(labels);
})();

for (const c of summary.cases) {
  const fill = el("div", {class: "fill"});
  fill.style.width = percent(c.share);
  document.getElementById("rates").append(el("div", {class: "rate", "data-case": c.name},
    el("span", {}, c.name + (c.hidden ? " (hidden)" : "")), el("div", {class: "track"}, fill),
    el("span", {class: "share"}, `${c.passed}/${c.total} ${percent(c.share)}`)));
}

// The table: sortable by any column, filtered by a status that a case (or the build) has, and by name.
// A run under the tracer (--trace) counts each submission's warnings.
const traced = submissions.some(s => s.warnings !== null && s.warnings !== undefined);
const columns = [
  {title: "submission", key: s => s.name},
  {title: "build", key: s => s.build.status},
  {title: "passed", key: s => s.passed, numeric: true},
  {title: "score", key: s => s.score, numeric: true},
  ...(traced ? [{title: "warnings", key: s => s.warnings ?? -1, numeric: true}] : []),
  ...caseNames.map((name, index) => ({title: name, key: s => statusOf(s, index), status: true})),
];
const head = el("tr");
columns.forEach((column, index) => head.append(el("th", {"data-column": index, scope: "col"}, column.title)));
document.querySelector("#class thead").append(head);
const rows = submissions.map((submission, index) => {
  const link = el("a", {role: "button", tabindex: "0", "data-index": index}, submission.name);
  const row = el("tr", {"data-name": submission.name}, el("td", {}, link),
    el("td", {class: "status " + (submission.build.status === "ok" ? "pass" : "build-failed")}, submission.build.status),
    el("td", {class: "number"}, `${submission.passed}/${submission.total}`),
    el("td", {class: "number"}, `${number(submission.score)}/${number(submission.maximum)}`));
  if (traced) row.append(el("td", {class: "number"}, submission.build.status === "ok" ? String(submission.warnings) : "-"));
  caseNames.forEach((_, i) => { const status = statusOf(submission, i); row.append(el("td", {class: "status " + status}, status)); });
  row.submission = submission;
  return row;
});
const body = document.querySelector("#class tbody");
body.append(...rows);
let order = {column: -1, direction: 1};
head.addEventListener("click", event => {
  const th = event.target.closest("th");
  if (!th) return;
  const index = Number(th.dataset.column);
  order = {column: index, direction: order.column === index ? -order.direction : 1};
  const key = columns[index].key, numeric = columns[index].numeric;
  const sorted = rows.slice().sort((a, b) => {
    const x = key(a.submission), y = key(b.submission);
    return order.direction * (numeric ? x - y : String(x).localeCompare(String(y)));
  });
  for (const cell of head.children) cell.removeAttribute("aria-sort");
  th.setAttribute("aria-sort", order.direction > 0 ? "ascending" : "descending");
  body.append(...sorted);
});
const statusSelect = document.getElementById("status"), search = document.getElementById("search");
for (const status of data.statuses) statusSelect.append(el("option", {value: status.name}, status.name));
function filter() {
  const status = statusSelect.value, part = search.value.toLowerCase();
  let shown = 0;
  for (const row of rows) {
    const s = row.submission;
    const has = !status || (s.build.status === "ok" ? s.cases.some(c => c.status === status) : status === "build-failed");
    row.hidden = !(has && s.name.toLowerCase().includes(part));
    shown += !row.hidden;
  }
  document.getElementById("shown").textContent = `${shown} of ${rows.length} shown`;
}
statusSelect.addEventListener("change", filter);
search.addEventListener("input", filter);
filter();

// A submission's details: its build, then each case with its status, hint, diff, fault report and the
// tracer's findings.
function details(submission) {
  const box = document.getElementById("details-body");
  box.replaceChildren();
  document.getElementById("details-name").textContent =
    `${submission.name}: ${number(submission.score)} of ${number(submission.maximum)} points, ${submission.passed} of ${submission.total} cases`;
  box.append(el("h3", {}, "Build: " + submission.build.status));
  if (submission.build.message) box.append(el("pre", {class: "build"}, submission.build.message));
  for (const file of submission.left_out || []) box.append(el("p", {class: "note"}, `${file.name} left out: ${file.why}`));
  for (const c of submission.cases) {
    const item = el("div", {class: "case", "data-case": c.name},
      el("h4", {}, c.name + (c.hidden ? " (hidden) " : " "), el("span", {class: "status " + c.status}, c.status),
        ` ${number(c.points)}/${number(c.maximum)}` + (c.ended ? ` \u2014 ${c.ended}` : "")));
    if (c.status !== "pass" && c.hint) item.append(el("p", {class: "hint"}, "Hint: " + c.hint));
    if (c.hidden) item.append(el("p", {class: "note"}, "A hidden case: its commands and diff are not in this page."));
    else if (c.status !== "pass" && c.status !== "build-failed") {
      item.append(el("p", {class: "note"}, "Commands"), el("pre", {class: "commands"}, c.commands));
      if (c.diff) item.append(el("p", {class: "note"}, "Diff (- expected, + actual)"), el("pre", {class: "diff"}, c.diff));
    }
    if (!c.hidden && c.findings && c.findings.length)
      item.append(el("p", {class: "note"}, "Tracer's findings"), el("pre", {class: "findings"}, c.findings.join("\n")));
    box.append(item);
  }
  const section = document.getElementById("details");
  section.hidden = false;
  section.scrollIntoView({block: "start"});
}
body.addEventListener("click", event => {
  const link = event.target.closest("a[data-index]");
  if (link) details(submissions[Number(link.dataset.index)]);
});
body.addEventListener("keydown", event => {
  const link = event.target.closest("a[data-index]");
  if (link && (event.key === "Enter" || event.key === " ")) { event.preventDefault(); details(submissions[Number(link.dataset.index)]); }
});
document.getElementById("close").addEventListener("click", () => { document.getElementById("details").hidden = true; });

// The alike pairs, each region's lines side by side.
const pairs = document.getElementById("pairs");
const similar = data.similar;
if (!similar) pairs.append(el("p", {class: "note"}, "Not looked for (./kit check --similar)."));
else {
  pairs.append(el("p", {class: "note"}, `Pairs that share ${percent(similar.threshold)} or more of the smaller one's ` +
    `fingerprints (winnowed ${similar.k}-grams of instructions, windows of ${similar.w}): ` +
    (similar.pairs.length ? `${similar.pairs.length + similar.more}` : "none") +
    (similar.more ? `, the ${similar.pairs.length} closest shown.` : ".")));
}
for (const pair of similar ? similar.pairs : []) {
  const side = which => el("div", {},
    el("h4", {}, pair[which]),
    ...pair.regions[which].map(r => el("div", {}, el("p", {class: "note"}, `${r.file}, lines ${r.first}\u2013${r.last}`),
      el("pre", {}, r.text || ""))));
  pairs.append(el("div", {class: "pair", "data-a": pair.a, "data-b": pair.b},
    el("h3", {}, `${pair.a} and ${pair.b}: ${percent(pair.score)} alike (${pair.shared} fingerprints shared)`),
    el("div", {class: "sides"}, side("a"), side("b"))));
}
const legend = document.getElementById("statuses");
for (const status of data.statuses)
  legend.append(el("dt", {class: "status " + status.name}, status.name), el("dd", {}, status.meaning));
// When the page was built, for ./kit bench.
performance.mark("kit-page-built");
"""
