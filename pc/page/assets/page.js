"use strict";
// The page of brindlewick-cli serve: everything it shows comes from the
// server's API, and every request carries the run's token.
(function () {
  const token = new URLSearchParams(location.search).get("token") || "";
  const LANGUAGE_KEY = "brindlewick-language";
  const state = { kind: "sd", folder: "/roms", language: 1, selected: new Set(), running: false,
                  images: [], own: {} };

  function url(path, params) {
    const query = new URLSearchParams(params || {});
    query.set("token", token);
    return path + "?" + query.toString();
  }

  async function get(path, params) {
    const response = await fetch(url(path, params), { cache: "no-store" });
    const body = await response.json().catch(() => ({}));
    if (!response.ok) throw Object.assign(new Error(body.message || response.statusText),
                                          { status: response.status, body: body });
    return body;
  }

  async function post(path, body) {
    const response = await fetch(url(path), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(body),
    });
    const answer = await response.json().catch(() => ({}));
    if (!response.ok) throw Object.assign(new Error(answer.message || response.statusText),
                                          { status: response.status, body: answer });
    return answer;
  }

  // Elements are made, never parsed from text: names on a card are anyone's.
  function el(tag, attributes, children) {
    const node = document.createElement(tag);
    for (const [key, value] of Object.entries(attributes || {})) {
      if (value === undefined || value === null || value === false) continue;
      if (key === "text") node.textContent = value;
      else if (key === "className") node.className = value;
      else if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
      else node.setAttribute(key, value === true ? "" : value);
    }
    for (const child of children || []) if (child) node.append(child);
    return node;
  }

  function say(text, bad) {
    const status = document.getElementById("status");
    status.textContent = text;
    status.classList.toggle("bad", !!bad);
  }

  function firstLine(title) {
    return (title || "").split("\n")[0];
  }

  function icon(path, label, shown) {
    if (!shown) return el("div", { className: "icon", role: "img", "aria-label": "No icon" });
    // Fetched when it comes near the view, not for the whole folder at once.
    return el("img", { className: "icon", src: url("/api/icon", { path: path }), width: 64,
                       height: 64, alt: "Icon of " + label, loading: "lazy" });
  }

  function problemList(problems, label) {
    const list = el("ul", { className: "problems", "aria-label": label });
    for (const problem of problems) list.append(el("li", { text: problem }));
    return list;
  }

  // ---- the card at a glance

  function figure(term, value) {
    return el("div", {}, [el("dt", { text: term }), el("dd", { text: value })]);
  }

  function space(figures) {
    return figures.freeText + " / " + figures.totalText + " (" + figures.freeBlocks + " / " +
           figures.totalBlocks + " blocks)";
  }

  async function showSummary() {
    const card = await get("/api/card");
    state.kind = card.kind;
    document.getElementById("card-name").textContent =
      (card.kind === "sd" ? "SD card " : "Flashcard ") + card.directory;
    document.getElementById("titles-heading").textContent =
      card.kind === "sd" ? "Installed titles" : "Forwarders";
    document.querySelector(".skip").textContent =
      card.kind === "sd" ? "Skip to the installed titles" : "Skip to the forwarders";
    const figures = document.getElementById("figures");
    figures.replaceChildren();
    if (card.homeMenu)
      figures.append(figure("Free home menu slots", card.homeMenu.free + " / " + card.homeMenu.total));
    figures.append(figure(card.kind === "sd" ? "Free SD space" : "Free flashcard space",
                          space(card.card)));
    if (card.systemMemory) figures.append(figure("Free DSi space", space(card.systemMemory)));
  }

  // ---- installed titles and forwarders

  function titleItem(title) {
    const label = title.content ? firstLine(title.title) || title.name : title.name;
    const facts = el("p", { className: "facts" });
    if (title.titleId)
      facts.append(el("span", { text: "Title ID " + title.titleId.slice(0, 8) + "/" +
                                       title.titleId.slice(8) }));
    if (title.gameCode) facts.append(el("span", { text: "Game code " + title.gameCode }));
    if (title.sizeText) facts.append(el("span", { text: title.sizeText }));
    const starts = title.ours ? "Starts " + title.target
                 : !title.content ? "No content image"
                 : title.known ? "Not made by Brindlewick" : "";
    const problems = title.problems.map((p) => p.problem + "; " + p.action + ".");
    return el("li", { "data-path": title.path, "aria-label": label }, [
      icon(title.image, label, title.icon),
      el("p", { className: "name", text: title.content ? title.title || title.name : title.name }),
      facts,
      el("p", { className: "facts", text: starts }),
      problems.length ? problemList(problems, "Problems of " + label)
                      : el("p", { className: "fine", text: "No problems found." }),
      el("div", { className: "actions" }, [
        el("button", { type: "button", className: "danger", text: "Remove",
                       "aria-label": "Remove " + label + " (" + title.path + ")",
                       onclick: () => confirmRemove(title, label) }),
      ]),
    ]);
  }

  async function showTitles() {
    const answer = await get("/api/titles", { language: state.language });
    const grid = document.getElementById("title-grid");
    grid.replaceChildren(...answer.titles.map(titleItem));
    const empty = document.getElementById("titles-empty");
    empty.hidden = answer.titles.length > 0;
    empty.textContent = state.kind === "sd" ? "No titles installed." : "No forwarders.";
    const cardProblems = document.getElementById("card-problems");
    cardProblems.replaceChildren(
      ...answer.cardProblems.map((p) => el("li", { text: p.problem + "; " + p.action + "." })));
  }

  // ---- removal, after a confirmation

  let pendingRemoval = null;

  function confirmRemove(title, label) {
    pendingRemoval = title;
    document.getElementById("confirm-heading").textContent = "Remove " + label + "?";
    document.getElementById("confirm-text").textContent =
      (state.kind === "sd" ? "The title " : "The forwarder ") + title.path +
      " and every file in it are deleted from the card.";
    const dialog = document.getElementById("confirm");
    dialog.showModal();
    document.getElementById("confirm-no").focus();
  }

  async function removeConfirmed() {
    const title = pendingRemoval;
    document.getElementById("confirm").close();
    if (!title) return;
    pendingRemoval = null;
    try {
      const answer = await post("/api/remove", { path: title.path });
      say(answer.removed ? "Removed " + answer.path + "." : answer.message, !answer.removed);
    } catch (error) {
      say(error.message, true);
    }
    await refresh();
    document.getElementById("titles-heading").focus();
  }

  // ---- folders of game images

  function crumbs(path) {
    const list = document.getElementById("crumbs");
    const parts = path.split("/").filter(Boolean);
    const items = [["/", "Card"]];
    let at = "";
    for (const part of parts) {
      at += "/" + part;
      items.push([at, part]);
    }
    list.replaceChildren(...items.map(([target, name], i) => el("li", {}, [
      i === items.length - 1
        ? el("span", { text: name, "aria-current": "location" })
        : el("button", { type: "button", text: name, "aria-label": "Go to " + target,
                         onclick: () => openFolder(target) }),
    ])));
  }

  function gameItem(image) {
    const label = firstLine(image.title) || image.name;
    const facts = el("p", { className: "facts" });
    facts.append(el("span", { text: image.name }));
    if (image.sizeText) facts.append(el("span", { text: image.sizeText }));
    if (image.gameCode) facts.append(el("span", { text: "Game code " + image.gameCode }));
    if (image.titleId)
      facts.append(el("span", { text: "Title ID " + image.titleId.slice(0, 8) + "/" +
                                       image.titleId.slice(8) }));
    const pick = el("input", { type: "checkbox", id: "pick-" + image.path,
                               "aria-label": "Select " + label + " (" + image.path + ")",
                               checked: state.selected.has(image.path),
                               onchange: (event) => select(image.path, event.target.checked) });
    const refused = image.installable === false;
    pick.disabled = refused;
    const verdicts = [];
    if (image.startedBy)
      verdicts.push(el("p", { className: "started",
                              text: "Has a forwarder: " + image.startedBy + " starts it." }));
    if (refused)
      verdicts.push(el("p", { className: "refused",
                              text: "An installation refuses it: " + image.refusal }));
    const actions = [
      el("button", { type: "button", className: "primary install", text: "Install",
                     "aria-label": "Install " + label + " (" + image.path + ")",
                     "data-refused": refused ? "true" : null,
                     title: refused ? image.refusal : null,
                     disabled: state.running || refused, onclick: () => install([image.path]) }),
    ];
    if (image.startedBy && !refused)
      actions.push(el("button", { type: "button", className: "install again", text: "Install again",
                                  "aria-label": "Install " + label + " again (" + image.path + ")",
                                  disabled: state.running,
                                  onclick: () => install([image.path], true) }));
    if (!refused)
      actions.push(el("span", { className: "pick" }, [
        pick, el("label", { for: "pick-" + image.path, text: "Select" }),
      ]));
    const item = el("li", { "data-path": image.path, "aria-label": label,
                            className: state.selected.has(image.path) ? "selected" : "" }, [
      icon(image.path, label, image.icon),
      el("p", { className: "name", text: image.title || image.name }),
      facts,
      ...verdicts,
      image.problems.length ? problemList(image.problems, "What is wrong with " + label)
                            : el("p", { className: "fine", text: "Nothing wrong found." }),
      el("div", { className: "actions" }, actions),
    ]);
    return item;
  }

  // A folder comes in pieces, folders first, then its images: the first
  // piece at once, each next one as the end of the list comes into view.
  const PIECE = 60;
  const shown = { generation: 0, path: "", loaded: 0, total: 0, loading: false, watcher: null };

  function folderItem(f) {
    return el("li", {}, [el("button", { type: "button", text: f.name,
                                        "aria-label": "Open folder " + f.name,
                                        onclick: () => openFolder(f.path) })]);
  }

  function showPiece(folder) {
    state.images.push(...folder.images);
    for (const image of folder.images)
      if (image.installable === false) state.selected.delete(image.path);
    document.getElementById("folders").append(...folder.folders.map(folderItem));
    document.getElementById("game-grid").append(...folder.images.map(gameItem));
    shown.loaded = folder.from + folder.folders.length + folder.images.length;
    shown.total = folder.total;
    document.getElementById("games-more").hidden = shown.loaded >= shown.total;
    updateInstallBar();
  }

  async function nextPiece() {
    if (shown.loading || shown.loaded >= shown.total) return;
    const generation = shown.generation;
    shown.loading = true;
    try {
      const folder = await get("/api/folder", { path: shown.path, language: state.language,
                                                from: shown.loaded, count: PIECE });
      if (generation !== shown.generation) return;
      showPiece(folder);
    } catch (error) {
      if (generation === shown.generation) say(error.message, true);
      return;
    } finally {
      if (generation === shown.generation) shown.loading = false;
    }
    watchEnd();
  }

  // Loads on while the end of the list is in view (a tall window may need several).
  function watchEnd() {
    const end = document.getElementById("games-more");
    if (!shown.watcher) {
      shown.watcher = new IntersectionObserver((entries) => {
        if (entries.some((entry) => entry.isIntersecting)) nextPiece();
      }, { rootMargin: "600px 0px" });
      shown.watcher.observe(end);
    } else if (!end.hidden) {
      shown.watcher.unobserve(end);
      shown.watcher.observe(end);
    }
  }

  async function openFolder(path) {
    let folder;
    const generation = ++shown.generation;
    try {
      folder = await get("/api/folder", { path: path, language: state.language,
                                          from: 0, count: PIECE });
    } catch (error) {
      if (error.status === 404 && path !== "/") return openFolder("/");
      throw error;
    }
    if (generation !== shown.generation) return;
    state.folder = folder.path;
    shown.path = folder.path;
    shown.loading = false;
    const select = document.getElementById("language");
    if (select.options.length === 0)
      folder.languages.forEach((name, i) => select.append(el("option", { value: i, text: name })));
    select.value = String(state.language);
    crumbs(folder.path);
    document.getElementById("folders").replaceChildren();
    document.getElementById("game-grid").replaceChildren();
    state.images = [];
    // What was chosen in another folder is not shown here: it is let go.
    const prefix = folder.path === "/" ? "/" : folder.path + "/";
    for (const path of [...state.selected])
      if (!path.startsWith(prefix) || path.slice(prefix.length).includes("/"))
        state.selected.delete(path);
    showPiece(folder);
    document.getElementById("games-empty").hidden = folder.imageCount > 0;
    watchEnd();
  }

  function select(path, chosen) {
    if (chosen) state.selected.add(path);
    else state.selected.delete(path);
    for (const item of document.querySelectorAll("#game-grid > li"))
      item.classList.toggle("selected", state.selected.has(item.getAttribute("data-path")));
    updateInstallBar();
  }

  function updateInstallBar() {
    const button = document.getElementById("install-selected");
    const count = state.selected.size;
    button.textContent = count ? "Install selected (" + count + ")" : "Install selected";
    button.disabled = state.running || count === 0;
    const installable = state.images.filter((i) => i.installable !== false);
    const all = document.getElementById("select-all");
    const allChosen = installable.length > 0 && installable.every((i) => state.selected.has(i.path));
    all.textContent = allChosen ? "Select none" : "Select all";
    all.disabled = state.running || installable.length === 0;
    document.getElementById("randomize-choice").hidden = state.kind !== "sd";
    for (const b of document.querySelectorAll("button.install, button.danger"))
      b.disabled = state.running || b.getAttribute("data-refused") === "true";
  }

  // ---- installations: started here, followed to their end

  let shownQuestion = 0;

  async function install(games, again) {
    const randomize = state.kind === "sd" && document.getElementById("randomize").checked;
    const body = { games: games, randomize: randomize, again: !!again };
    const title = document.getElementById("own-title").value;
    if (title) body.title = title;
    if (state.own.icon) body.icon = state.own.icon;
    if (state.own.banner) body.banner = state.own.banner;
    try {
      await post("/api/install", body);
    } catch (error) {
      say(error.message, true);
      return;
    }
    say(games.length === 1 ? "Installing " + games[0] + "."
                           : "Installing " + games.length + " games.");
    follow();
  }

  function logLine(pieces) {
    return el("div", {}, pieces.map((p) => el("span", { className: p.tone, text: p.text })));
  }

  function showQuestion(question) {
    if (!question || question.id === shownQuestion) return;
    shownQuestion = question.id;
    const dialog = document.getElementById("question");
    document.getElementById("question-text").textContent = question.text;
    dialog.setAttribute("data-question", question.id);
    dialog.setAttribute("data-kind", question.kind);
    dialog.showModal();
    document.getElementById("question-no").focus();
  }

  async function answer(yes) {
    const dialog = document.getElementById("question");
    const id = Number(dialog.getAttribute("data-question"));
    dialog.close();
    try {
      await post("/api/answer", { question: id, yes: yes });
    } catch (error) {
      say(error.message, true);
    }
  }

  async function follow() {
    const panel = document.getElementById("install");
    const log = document.getElementById("log");
    const open = el("div", { className: "open" });
    panel.hidden = false;
    log.replaceChildren(open);
    document.getElementById("install-summary").textContent = "";
    state.running = true;
    updateInstallBar();
    let from = 0, seen = -1;
    while (true) {
      let run;
      try {
        run = await get("/api/install", { from: from, seen: seen });
      } catch (error) {
        say(error.message, true);
        break;
      }
      // The summary shows once, below the log.
      for (const line of run.lines)
        if (run.running || line.length !== 1 || line[0].text !== run.summary)
          open.before(logLine(line));
      from = run.from + run.lines.length;
      seen = run.version;
      open.replaceChildren(...logLine(run.open).childNodes);
      log.scrollTop = log.scrollHeight;
      document.getElementById("install-current").textContent =
        run.current ? "Installing " + run.current : "";
      const progress = document.getElementById("progress");
      if (run.progress && run.progress.total) {
        progress.max = run.progress.total;
        progress.value = run.progress.done;
      } else if (!run.running) {
        progress.value = progress.max;
      }
      if (run.question) showQuestion(run.question);
      if (!run.running) {
        document.getElementById("install-summary").textContent = run.summary;
        say("");
        break;
      }
    }
    state.running = false;
    state.selected.clear();
    await refresh();
  }

  async function refresh() {
    try {
      await showSummary();
      await showTitles();
      await openFolder(state.folder);
    } catch (error) {
      say(error.message, true);
    }
    updateInstallBar();
  }

  // A run already going (the page opened again) is followed first.
  async function start() {
    try {
      const run = await get("/api/install");
      if (run.running) return follow();
    } catch (error) {
      say(error.message, true);
    }
    refresh();
  }

  document.getElementById("confirm-yes").addEventListener("click", removeConfirmed);
  document.getElementById("question-yes").addEventListener("click", () => answer(true));
  document.getElementById("question-no").addEventListener("click", () => answer(false));
  // Escape is No.
  document.getElementById("question").addEventListener("cancel", (event) => {
    event.preventDefault();
    answer(false);
  });
  function selectAll() {
    const installable = state.images.filter((i) => i.installable !== false);
    const allChosen = installable.every((i) => state.selected.has(i.path));
    for (const image of installable)
      if (allChosen) state.selected.delete(image.path);
      else state.selected.add(image.path);
    for (const box of document.querySelectorAll("#game-grid input[type=checkbox]"))
      box.checked = state.selected.has(box.closest("li").getAttribute("data-path"));
    select("", false);
  }

  // ---- the forwarders' own title, icon or banner

  function readBase64(file) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result).replace(/^data:[^,]*,/, ""));
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(file);
    });
  }

  async function pickIcon(event) {
    const file = event.target.files[0];
    const preview = document.getElementById("own-icon-preview");
    state.own.icon = null;
    preview.hidden = true;
    if (!file) return;
    try {
      const icon = await readBase64(file);
      const drawn = await post("/api/icon-preview", { icon: icon });
      state.own.icon = icon;
      // Drawn from its pixels: the page loads no image from elsewhere.
      const context = preview.getContext("2d");
      const image = context.createImageData(32, 32);
      drawn.pixels.forEach((p, i) => {
        image.data[i * 4] = p & 0xFF;
        image.data[i * 4 + 1] = (p >>> 8) & 0xFF;
        image.data[i * 4 + 2] = (p >>> 16) & 0xFF;
        image.data[i * 4 + 3] = (p >>> 24) & 0xFF;
      });
      context.putImageData(image, 0, 0);
      preview.hidden = false;
      say("");
    } catch (error) {
      event.target.value = "";
      say(error.message, true);
    }
  }

  async function pickBanner(event) {
    const file = event.target.files[0];
    const shown = document.getElementById("own-banner-name");
    state.own.banner = null;
    shown.textContent = "";
    if (!file) return;
    state.own.banner = await readBase64(file);
    shown.textContent = "Banner " + file.name + " chosen.";
  }

  // ---- games from this computer onto the card, in pieces the server takes

  const UPLOAD_PIECE = 32 * 1024;
  let uploadCancelled = false;

  async function sendPiece(id, offset, piece) {
    const response = await fetch(url("/api/upload/chunk", { upload: id, offset: offset }), {
      method: "POST", headers: { "Content-Type": "application/octet-stream" }, body: piece });
    if (!response.ok) {
      const answer = await response.json().catch(() => ({}));
      throw new Error(answer.message || response.statusText);
    }
  }

  async function uploadOne(file) {
    const bar = document.getElementById("upload-progress");
    document.getElementById("upload-name").textContent = "Copying " + file.name;
    bar.max = Math.max(file.size, 1);
    bar.value = 0;
    const started = await post("/api/upload/start",
                               { folder: state.folder, name: file.name, size: file.size });
    try {
      for (let offset = 0; offset < file.size; offset += UPLOAD_PIECE) {
        if (uploadCancelled) throw new Error("The copy of " + file.name + " was cancelled.");
        const piece = await file.slice(offset, offset + UPLOAD_PIECE).arrayBuffer();
        await sendPiece(started.upload, offset, piece);
        bar.value = offset + piece.byteLength;
      }
      return (await post("/api/upload/finish", { upload: started.upload })).path;
    } catch (error) {
      await post("/api/upload/cancel", { upload: started.upload }).catch(() => {});
      throw new Error(error.message.replace(/\.?$/, ". Nothing was left on the card."));
    }
  }

  async function uploadFiles(files) {
    if (state.running || !files.length) return;
    state.running = true;
    uploadCancelled = false;
    updateInstallBar();
    document.getElementById("upload-bar").hidden = false;
    const copied = [], failed = [];
    for (const file of files) {
      try {
        copied.push(await uploadOne(file));
      } catch (error) {
        failed.push(error.message);
      }
    }
    document.getElementById("upload-bar").hidden = true;
    document.getElementById("upload").value = "";
    state.running = false;
    const told = copied.length ? ["Copied " + copied.join(", ") + "."] : [];
    say(told.concat(failed).join(" "), failed.length > 0);
    await refresh();
    if (copied.length && document.getElementById("upload-install").checked) await install(copied);
  }

  document.getElementById("upload").addEventListener("change",
    (event) => uploadFiles([...event.target.files]));
  document.getElementById("upload-cancel").addEventListener("click", () => { uploadCancelled = true; });
  const games = document.getElementById("games");
  games.addEventListener("dragover", (event) => {
    event.preventDefault();
    games.classList.add("dropping");
  });
  games.addEventListener("dragleave", () => games.classList.remove("dropping"));
  games.addEventListener("drop", (event) => {
    event.preventDefault();
    games.classList.remove("dropping");
    uploadFiles([...event.dataTransfer.files]);
  });

  document.getElementById("own-icon").addEventListener("change", pickIcon);
  document.getElementById("own-banner").addEventListener("change", pickBanner);
  document.getElementById("select-all").addEventListener("click", selectAll);
  document.getElementById("install-selected").addEventListener("click",
    () => install([...state.selected]));
  document.getElementById("confirm-no").addEventListener("click", () => {
    pendingRemoval = null;
    document.getElementById("confirm").close();
    say("Nothing removed.");
  });
  document.getElementById("language").addEventListener("change", (event) => {
    state.language = Number(event.target.value);
    try { localStorage.setItem(LANGUAGE_KEY, String(state.language)); } catch (e) { /* none kept */ }
    refresh();
  });
  try {
    const kept = Number(localStorage.getItem(LANGUAGE_KEY));
    if (kept >= 0 && kept <= 7 && localStorage.getItem(LANGUAGE_KEY) !== null) state.language = kept;
  } catch (e) { /* none kept */ }
  start();
})();
