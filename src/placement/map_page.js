// Adds what needs a script: the details of what is pointed at, the links
// between drawing and table, sorting. The drawing and the table are there
// without it.
(function () {
  "use strict";
  var drawing = document.getElementById("drawing");
  var table = document.getElementById("rows");
  var tbody = table.tBodies[0];
  var details = document.getElementById("details");
  var hint = details.firstElementChild;
  var heads = [].slice.call(table.tHead.rows[0].cells);
  var column = {};
  var lines = [];
  // A page at scale lists its rows in groups: a row is found by its group.
  var group = +(table.getAttribute("data-group") || 1);
  var marks = [];
  var lit = {hl: [], sel: []};
  var chosen = null;
  var LABELS = {mode: "mode", first: "first byte", last: "last byte", file: "file size", bytes: "bytes written",
                nextfree: "NextFree after", entry: "table entry", value: "value written", pointed: "pointed at by",
                marks: "marks"};

  heads.forEach(function (th, i) { column[th.getAttribute("data-key")] = i; });
  [].forEach.call(tbody.rows, function (tr) { lines[+tr.getAttribute("data-row")] = tr; });
  function note(i, el) { (marks[i] || (marks[i] = [])).push(el); }
  [].forEach.call(drawing.querySelectorAll("[data-row]"), function (el) { note(+el.getAttribute("data-row"), el); });
  [].forEach.call(drawing.querySelectorAll("[data-rows]"), function (el) {
    el.getAttribute("data-rows").split(" ").forEach(function (i) { note(+i, el); });
  });

  function rowsOf(el) {
    var list = el.getAttribute("data-rows");
    return list ? list.split(" ").map(Number) : [+el.getAttribute("data-row")];
  }
  function lineOf(i) { return lines[i - i % group]; }
  function cell(i, key) { return lineOf(i).cells[column[key]].textContent; }
  function light(kind, rows) {
    lit[kind].forEach(function (el) { el.classList.remove(kind); });
    lit[kind] = [];
    (rows || []).forEach(function (i) {
      [lineOf(i)].concat(marks[i] || []).forEach(function (el) {
        if (el) { el.classList.add(kind); lit[kind].push(el); }
      });
    });
  }
  function add(parent, tag, text) {
    var el = document.createElement(tag);
    if (text !== undefined) el.textContent = text;
    parent.appendChild(el);
    return el;
  }
  var merged = false;  // the rows come from one mark of regions too small to draw apart
  function describe(rows) {
    details.textContent = "";
    if (!rows) { details.appendChild(hint); return; }
    if (rows.length > 1) {
      add(details, "p", rows.length + (merged ? " regions too small to draw apart:" : " writes:")).className = "what";
      var list = add(details, "ul");
      rows.slice(0, 16).forEach(function (i) {
        var name = cell(i, "name");
        add(list, "li", "line " + cell(i, "line") + ", " + cell(i, "kind") + (name === "-" ? "" : " " + name) + " at " +
            cell(i, "first") + ", " + cell(i, "bytes") + (cell(i, "bytes") === "1" ? " byte" : " bytes"));
      });
      if (rows.length > 16) add(list, "li", "and " + (rows.length - 16) + " more");
      return;
    }
    var i = rows[0];
    var kind = cell(i, "kind");
    var name = cell(i, "name");
    add(details, "p", kind + " on line " + cell(i, "line") + (name === "-" ? "" : ": " + name)).className = "what";
    var dl = add(details, "dl");
    Object.keys(LABELS).forEach(function (key) {
      var value = cell(i, key);
      if (value === "-" && !(kind === "D" && key === "pointed")) return;
      var pair = add(dl, "div");
      add(pair, "dt", key === "bytes" && kind === "D" ? "bytes stored" : LABELS[key]);
      add(pair, "dd", value === "-" ? "no table entry" : value);
    });
  }
  function hover(rows) { light("hl", rows); describe(rows || chosen); }
  // The address names the script's line of what is chosen: #line-12.
  function choose(rows) {
    chosen = rows;
    light("sel", rows);
    describe(rows);
    var line = rows && rows.length ? lineOf(rows[0]).getAttribute("data-line") : null;
    try {
      history.replaceState(null, "", line ? "#line-" + line : location.pathname + location.search);
    } catch (e) { /* some browsers refuse it for files; the selection stands */ }
  }
  function picked(ev) { return ev.target.closest ? ev.target.closest("[data-row],[data-rows]") : null; }
  function rowOf(ev) { var tr = ev.target.closest("tr"); return tr ? [+tr.getAttribute("data-row")] : null; }
  function fromMark(el) { merged = !!(el && el.hasAttribute("data-rows")); return el ? rowsOf(el) : null; }
  drawing.addEventListener("mouseover", function (ev) { hover(fromMark(picked(ev))); });
  drawing.addEventListener("mouseleave", function () { hover(null); });
  drawing.addEventListener("click", function (ev) { choose(fromMark(picked(ev))); });
  tbody.addEventListener("mouseover", function (ev) { merged = false; hover(rowOf(ev)); });
  tbody.addEventListener("mouseleave", function () { hover(null); });
  tbody.addEventListener("click", function (ev) { merged = false; var rows = rowOf(ev); if (rows) choose(rows); });

  function sortKey(text, type) {
    if (text === "-") return null;
    if (type === "hex") return parseInt(text, 16);
    if (type === "num") return parseFloat(text);
    return text;
  }
  function sortBy(index, direction) {
    var type = heads[index].getAttribute("data-type");
    var list = [].map.call(tbody.rows, function (tr) {
      return {tr: tr, key: sortKey(tr.cells[index].textContent, type), row: +tr.getAttribute("data-row")};
    });
    list.sort(function (a, b) {
      if (a.key === null || b.key === null) {
        if (a.key !== b.key) return a.key === null ? 1 : -1;
      } else if (a.key !== b.key) {
        var order = typeof a.key === "string" ? a.key.localeCompare(b.key) : a.key - b.key;
        if (order) return order * direction;
      }
      return a.row - b.row;
    });
    var sorted = document.createDocumentFragment();
    list.forEach(function (item) { sorted.appendChild(item.tr); });
    tbody.appendChild(sorted);
    heads.forEach(function (th, i) {
      if (i === index) th.setAttribute("aria-sort", direction > 0 ? "ascending" : "descending");
      else th.removeAttribute("aria-sort");
    });
  }
  heads.forEach(function (th, i) {
    var button = document.createElement("button");
    button.type = "button";
    button.title = "sort by " + th.textContent;
    while (th.firstChild) button.appendChild(th.firstChild);
    th.appendChild(button);
    button.addEventListener("click", function () {
      sortBy(i, th.getAttribute("aria-sort") === "ascending" ? -1 : 1);
    });
  });

  // #line-12 chooses what line 12 of the script wrote.
  function fromAddress() {
    var found = /^#line-(\d+)$/.exec(location.hash);
    if (!found) return;
    var line = +found[1];
    var rows = [].filter.call(tbody.rows, function (tr) {
      var from = +tr.getAttribute("data-line");
      return from <= line && line <= +(tr.getAttribute("data-line-end") || from);
    }).map(function (tr) { return +tr.getAttribute("data-row"); });
    if (!rows.length) return;
    merged = false;
    choose(rows);
    var first = marks[rows[0]] ? marks[rows[0]][0] : lineOf(rows[0]);
    first.scrollIntoView({block: "nearest"});
  }
  window.addEventListener("hashchange", fromAddress);
  fromAddress();
  details.hidden = false;
  document.body.offsetHeight;  // lay the page out before the time is taken
  document.body.setAttribute("data-rendered-ms", performance.now().toFixed(1));
})();
