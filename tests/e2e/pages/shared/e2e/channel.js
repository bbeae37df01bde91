// A page the test drives: it runs the commands the test writes to /e2e/commands.json and
// reports, in order, what it sees: its start, every "brenvelt-update" event, each command, the
// end of each request it was told to make, and a beforeunload.
// `doc` names this document, so a report tells whether the page is still the same one.
"use strict";
var doc = Math.random().toString(36).slice(2);
var seq = 0;
var reports = Promise.resolve();
function report(record) {
  record.doc = doc;
  record.seq = ++seq;
  record.location = window.location.href;
  var body = JSON.stringify(record);
  reports = reports.then(function () {
    return fetch("/__report", { method: "POST", body: body });
  }).catch(function () {});
  return reports;
}

// Sent at once and waited for: after the last events of a successful update the client ends,
// and a report still queued behind others would be lost with it.
window.addEventListener("brenvelt-update", function (e) {
  var record = { type: "event", detail: e.detail, keys: Object.keys(e.detail || {}), doc: doc };
  record.location = window.location.href;
  var xhr = new XMLHttpRequest();
  xhr.open("POST", "/__report", false);
  try { xhr.send(JSON.stringify(record)); } catch (error) { /* the server is away */ }
});

// A beacon: a report queued behind others would be lost with the document.
window.addEventListener("beforeunload", function () {
  navigator.sendBeacon("/__report", JSON.stringify({ type: "beforeunload", doc: doc }));
});

function run(command) {
  if (command.go) {
    window.location.href = command.go;
  } else if (command.link) {
    var a = document.createElement("a");
    a.href = command.link;
    a.textContent = "link";
    document.body.appendChild(a);
    a.click();
  } else if (command.frame) {
    window.frames[0].location.href = command.frame;
  } else if (command.fetch) {
    fetch(command.fetch, { cache: "no-store" })
      .then(function (r) { return r.text().then(function (text) { return { ok: r.ok, text: text }; }); })
      .catch(function (error) { return { ok: false, error: String(error) }; })
      .then(function (outcome) {
        outcome.type = "fetched";
        outcome.id = command.id;
        report(outcome);
      });
  } else if (command.blob) {
    var blob = new Blob(["<!doctype html><p>blob page</p>"], { type: "text/html" });
    window.location.href = URL.createObjectURL(blob);
  }
}

function commands() {
  return fetch("/e2e/commands.json", { cache: "no-store" })
    .then(function (r) { return r.ok ? r.json() : []; })
    .catch(function () { return null; });
}

// Commands that were there before this document started are not ours to run.
var done = null;
function poll() {
  commands().then(function (list) {
    if (list === null) return;
    if (done === null) {
      done = list.reduce(function (m, c) { return Math.max(m, c.id); }, 0);
      return report({ type: "ready" });
    }
    var next = list.filter(function (c) { return c.id > done; });
    return next.reduce(function (p, c) {
      return p.then(function () {
        done = c.id;
        return report({ type: "did", id: c.id }).then(function () { run(c); });
      });
    }, Promise.resolve());
  }).then(function () { setTimeout(poll, 100); });
}
window.addEventListener("load", poll);
