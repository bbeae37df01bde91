// Demo cashier application. Talks to the desktop client the only ways it can: reads
// window.__BRENVELT_APP__, navigates to the client's command addresses, and listens for
// "brenvelt-update" events. Everything it sees also goes to /__report for the tests.
"use strict";

(function () {
  const siteDomain = document.body.dataset.siteDomain || "brenvelt.test";
  const $ = (id) => document.getElementById(id);

  // One report at a time, so the server's log keeps the order in which the page saw things.
  let reports = Promise.resolve();
  let sequence = 0;
  function report(record) {
    record.seq = ++sequence;
    const body = JSON.stringify(record);
    reports = reports
      .then(() => fetch("/__report", { method: "POST", body: body, keepalive: true }))
      .catch(() => {});
  }

  // What the client told us. Read once at start, as a real page would.
  const app = window.__BRENVELT_APP__;
  const hasApp = app !== undefined && app !== null;

  function showClientInfo() {
    const platform = $("app-platform");
    const version = $("app-version");
    if (!platform || !version) return;
    platform.textContent = hasApp && app.platform ? String(app.platform) : "нет";
    version.textContent = hasApp && app.version ? String(app.version) : "нет";
    $("client-info").classList.toggle("missing", !hasApp);
  }

  window.addEventListener("load", () => {
    report({
      type: "load",
      location: window.location.href,
      app: hasApp ? app : null,
      appJson: hasApp ? JSON.stringify(app) : null,
      frozen: hasApp ? Object.isFrozen(app) : null,
      time: Date.now(),
    });
  });

  // The size the page is shown at, once its first frame at that size is drawn (two animation
  // frames on): after the load and after every resize. The demo's screenshot waits for the
  // whole maximized window.
  function reportShown() {
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        report({ type: "shown", width: window.innerWidth, height: window.innerHeight, time: Date.now() });
      }),
    );
  }
  window.addEventListener("load", reportShown);
  window.addEventListener("resize", reportShown);

  // Client commands: the client cancels these navigations and acts on them.
  const updateButton = $("update-now");
  if (updateButton) {
    updateButton.addEventListener("click", () => {
      window.location.href = "https://" + siteDomain + "/download/?install";
    });
  }
  const fullscreenButton = $("fullscreen");
  if (fullscreenButton) {
    fullscreenButton.addEventListener("click", () => {
      window.location.href = "https://" + siteDomain + "/zezir/fullscreen";
    });
  }

  // Update progress, as the client reports it.
  function logLine(text, kind) {
    const log = $("update-log");
    if (!log) return;
    const li = document.createElement("li");
    if (kind) li.className = kind;
    const time = document.createElement("time");
    time.textContent = new Date().toLocaleTimeString("ru-RU");
    li.append(time, " ", text);
    log.prepend(li);
  }

  function setBar(fraction, busy) {
    const bar = $("bar");
    const fill = $("bar-fill");
    if (!bar || !fill) return;
    bar.classList.toggle("busy", busy);
    bar.classList.remove("failed");
    fill.style.width = busy ? "" : Math.round(fraction * 100) + "%";
  }

  function setState(text) {
    const state = $("update-state");
    if (state) state.textContent = text;
  }

  window.addEventListener("brenvelt-update", (e) => {
    const detail = e.detail || {};
    report({ type: "brenvelt-update", location: window.location.href, detail: detail, time: Date.now() });
    if (updateButton) updateButton.disabled = detail.stage === "downloading" || detail.stage === "installing";
    switch (detail.stage) {
      case "downloading":
        if (typeof detail.progress === "number") {
          const percent = Math.round(detail.progress * 100);
          setBar(detail.progress, false);
          setState("Загрузка: " + percent + " %");
          logLine("Загружено " + percent + " %");
        } else {
          setBar(0, true);
          setState("Проверка обновления…");
          logLine("Проверяем, есть ли новая версия");
        }
        break;
      case "installing":
        setBar(1, false);
        setState("Установка…");
        logLine("Пакет загружен, проверяем подпись и запускаем установщик");
        break;
      case "error":
        setBar(0, false);
        $("bar") && $("bar").classList.add("failed");
        setState("Обновить не удалось");
        logLine(String(detail.message || "Неизвестная ошибка"), "error");
        break;
      default:
        logLine("Событие: " + JSON.stringify(detail));
    }
  });

  // A small till, so the page looks and behaves like the real thing.
  const goods = {
    coffee: [
      ["Американо", 150], ["Капучино", 190], ["Латте", 210], ["Раф ванильный", 250],
      ["Эспрессо", 120], ["Флэт уайт", 230], ["Какао", 180], ["Чай чёрный", 110],
      ["Мокко", 240], ["Глясе", 220], ["Двойной эспрессо", 160], ["Чай зелёный", 110],
      ["Капучино на овсяном", 230], ["Горячий шоколад", 210], ["Бамбл", 260], ["Сироп", 40],
    ],
    bakery: [
      ["Круассан", 140], ["Синнабон", 210], ["Маффин черничный", 160], ["Сырник", 120],
      ["Пирожок с капустой", 70], ["Эклер", 150], ["Штрудель", 190], ["Чизкейк", 240],
      ["Булочка с корицей", 110], ["Слойка с вишней", 120],
    ],
    drinks: [
      ["Вода 0,5 л", 80], ["Морс клюквенный", 130], ["Сок апельсиновый", 170], ["Лимонад", 190],
      ["Вода газированная", 90], ["Смузи ягодный", 260], ["Кефир", 95], ["Компот", 100],
    ],
  };
  const lines = new Map();
  const money = (n) =>
    n.toLocaleString("ru-RU", { minimumFractionDigits: 2, maximumFractionDigits: 2 }) + " ₽";

  function renderReceipt() {
    const list = $("lines");
    if (!list) return;
    list.textContent = "";
    let total = 0;
    for (const [name, line] of lines) {
      const li = document.createElement("li");
      const sum = line.price * line.count;
      total += sum;
      li.innerHTML = "<span></span><span class='qty'></span><span class='sum'></span>";
      li.children[0].textContent = name;
      li.children[1].textContent = "× " + line.count;
      li.children[2].textContent = money(sum);
      list.append(li);
    }
    if (lines.size === 0) {
      const li = document.createElement("li");
      li.className = "empty";
      li.textContent = "Добавьте товары из списка слева";
      list.append(li);
    }
    $("total").textContent = money(total);
  }

  function showGroup(group) {
    const grid = $("grid");
    if (!grid) return;
    grid.textContent = "";
    for (const [name, price] of goods[group]) {
      const b = document.createElement("button");
      b.type = "button";
      b.className = "item";
      b.innerHTML = "<span class='name'></span><span class='price'></span>";
      b.children[0].textContent = name;
      b.children[1].textContent = money(price);
      b.addEventListener("click", () => {
        const line = lines.get(name) || { price: price, count: 0 };
        line.count += 1;
        lines.set(name, line);
        $("paid").hidden = true;
        renderReceipt();
      });
      grid.append(b);
    }
    for (const tab of document.querySelectorAll(".tab[data-group]")) {
      tab.classList.toggle("active", tab.dataset.group === group);
    }
  }

  for (const tab of document.querySelectorAll(".tab[data-group]")) {
    tab.addEventListener("click", () => showGroup(tab.dataset.group));
  }
  for (const pay of document.querySelectorAll("[data-pay]")) {
    pay.addEventListener("click", () => {
      if (lines.size === 0) return;
      const paid = $("paid");
      paid.textContent = "Оплачено: " + pay.dataset.pay.toLowerCase() + ", " + $("total").textContent;
      paid.hidden = false;
      lines.clear();
      renderReceipt();
      $("receipt-no").textContent = String(Number($("receipt-no").textContent) + 1);
    });
  }
  const clear = $("clear");
  if (clear) {
    clear.addEventListener("click", () => {
      lines.clear();
      renderReceipt();
    });
  }

  const catalog = $("catalog");
  if (catalog) {
    const names = { coffee: "Кофе", bakery: "Выпечка", drinks: "Напитки" };
    let code = 1001;
    for (const group of Object.keys(goods)) {
      for (const [name, price] of goods[group]) {
        const tr = document.createElement("tr");
        for (const cell of [String(code++), name, names[group], money(price), String((code * 7) % 40 + 3) + " шт."]) {
          const td = document.createElement("td");
          td.textContent = cell;
          tr.append(td);
        }
        catalog.append(tr);
      }
    }
  }

  function tick() {
    const clock = $("clock");
    if (clock) clock.textContent = new Date().toLocaleTimeString("ru-RU", { hour: "2-digit", minute: "2-digit" });
  }

  showClientInfo();
  if ($("grid")) showGroup("coffee");
  tick();
  setInterval(tick, 10000);
})();
