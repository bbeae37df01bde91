// What a page of the test sees of the client, sent to the server one report at a time.
"use strict";
var reports = Promise.resolve();
function report(record) {
  record.location = window.location.href;
  record.top = window === window.top;
  var body = JSON.stringify(record);
  reports = reports.then(function () {
    return fetch("/__report", { method: "POST", body: body });
  }).catch(function () {});
  return reports;
}
function appInfo() {
  var app = window.__BRENVELT_APP__;
  if (app === undefined) return { present: false };
  var strictThrows = false;
  try { app.version = "9.9.9"; } catch (e) { strictThrows = e instanceof TypeError; }
  try { delete app.platform; } catch (e) { /* frozen */ }
  var descriptor = Object.getOwnPropertyDescriptor(window, "__BRENVELT_APP__");
  return {
    present: true,
    json: JSON.stringify(app),
    keys: Object.keys(app),
    platform: app.platform,
    version: app.version,
    frozen: Object.isFrozen(app),
    strictAssignThrows: strictThrows,
    writableGlobal: !!(descriptor && descriptor.writable && descriptor.configurable),
  };
}
