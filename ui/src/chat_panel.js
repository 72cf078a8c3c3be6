// The conversation panel: navigation, header with status, messages streamed in as Markdown,
// approval cards, the message box, the activity/memory mount and the settings view.
import * as api from "./api.js";
import { AutostartSetting } from "./autostart_setting.js";
import { SessionSetting } from "./session_setting.js";
import { McpSetting } from "./mcp_setting.js";
import { LogPanel } from "./log_panel.js";
import { renderMarkdown } from "./markdown.js";
import { ModelSettings } from "./model_settings.js";

const icon = (body) =>
  `<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${body}</svg>`;

const I = {
  chat: icon('<path d="M4 5h16v11H9l-5 4z"/>'),
  activity: icon('<path d="M5 7h14M5 12h14M5 17h9"/>'),
  memory: icon('<circle cx="12" cy="12" r="8.5"/><path d="M12 7.5V12l3 2"/>'),
  plus: icon('<path d="M12 5v14M5 12h14"/>'),
  gear: icon(
    '<circle cx="12" cy="12" r="3"/><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-2.9 1.2V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-2.9-1.2l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1A1.7 1.7 0 0 0 3 14.1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.2-2.9l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1A1.7 1.7 0 0 0 10 3.1V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 2.9 1.2l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0 1.2 2.9h.1a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z"/>',
  ),
  pause: icon('<path d="M9 5v14M15 5v14"/>'),
  play: icon('<path d="M7 5l12 7-12 7z"/>'),
  close: icon('<path d="M6 6l12 12M18 6L6 18"/>'),
  send: icon('<path d="M12 19V5M6 11l6-6 6 6"/>'),
  stop: icon('<rect x="7" y="7" width="10" height="10" rx="1.5" fill="currentColor"/>'),
  warn: icon('<path d="M12 3.5L2.5 20h19z"/><path d="M12 10v4.5M12 17.2v.3"/>'),
  plane: icon('<path d="M21 3L3 10.5l7 2.5 2.5 7z"/><path d="M21 3l-11 10"/>'),
  personCheck: icon('<circle cx="9" cy="8" r="3.5"/><path d="M3 20c0-3.3 2.7-6 6-6s6 2.7 6 6"/><path d="M16 11l2 2 4-4"/>'),
};

const TITLES = { chat: "RUVO", activity: "Activity", memory: "Memory", settings: "Settings" };

const TEMPLATE = `
<div class="ruvo-shell">
  <nav class="ruvo-side" aria-label="Sections" role="tablist">
    <button type="button" class="side-btn active" data-el="navChat" data-view="chat" role="tab" aria-selected="true" aria-label="Chat" title="Chat">${I.chat}</button>
    <button type="button" class="side-btn" data-el="navActivity" data-view="activity" role="tab" aria-selected="false" aria-label="Activity" title="Activity">${I.activity}<span class="activity-dot" data-el="activityDot"></span></button>
    <button type="button" class="side-btn" data-el="navMemory" data-view="memory" role="tab" aria-selected="false" aria-label="Memory" title="Memory">${I.memory}</button>
    <button type="button" class="side-btn" data-el="newChat" aria-label="New chat" title="New chat">${I.plus}</button>
    <div class="side-spacer"></div>
    <button type="button" class="side-btn" data-el="navSettings" data-view="settings" role="tab" aria-selected="false" aria-label="Settings" title="Settings">${I.gear}</button>
    <div class="side-avatar" title="RUVO"><span class="av-ear av-ear-l"></span><span class="av-ear av-ear-r"></span><span class="av-face"><span class="av-eye"></span><span class="av-eye"></span></span></div>
  </nav>
  <div class="ruvo-main">
    <header class="ruvo-header">
      <div class="head-text">
        <div class="head-title" data-el="title">RUVO</div>
        <div class="head-status"><span class="status-dot is-idle" data-el="statusDot"></span><span data-el="statusText">Ready</span><span class="status-model" data-el="modelText"></span></div>
      </div>
      <button type="button" class="head-btn pause-btn" data-el="pauseBtn" aria-label="Pause" title="Pause"><span class="ic-pause">${I.pause}</span><span class="ic-play">${I.play}</span></button>
      <button type="button" class="head-btn" data-el="closeBtn" aria-label="Close chat" title="Close">${I.close}</button>
    </header>
    <div class="paused-banner" data-el="pausedBanner">Paused</div>
    <section class="view view-chat" data-el="chatView">
      <div class="msg-list" data-el="list">
        <div class="welcome" data-el="welcome">
          <div class="welcome-cat" aria-hidden="true"><span class="wc-ear wc-ear-l"></span><span class="wc-ear wc-ear-r"></span><span class="wc-face"><span class="wc-eye"></span><span class="wc-eye"></span><span class="wc-nose"></span></span></div>
          <div class="welcome-title">Hi, I'm RUVO</div>
          <div class="welcome-line">Ask me anything, or tell me what to do.</div>
        </div>
      </div>
      <div class="typing" data-el="typing" aria-hidden="true"><span></span><span></span><span></span></div>
      <form class="composer" data-el="form">
        <textarea rows="1" data-el="input" placeholder="Message RUVO…" aria-label="Message"></textarea>
        <button type="submit" class="send-btn" data-el="sendBtn" aria-label="Send" title="Send"><span class="ic-send">${I.send}</span><span class="ic-stop">${I.stop}</span></button>
      </form>
    </section>
    <section class="view view-panel" data-el="panelView" hidden></section>
    <section class="view view-settings" data-el="settingsView" hidden>
      <div class="set-group" data-el="modelGroup"></div>
      <div class="set-group">
        <div class="set-head">${I.plane}<h3>Telegram remote control</h3><span class="tg-badge" data-el="tgBadge">Off</span></div>
        <p class="set-text">Control RUVO from your phone. Create a bot with <b>@BotFather</b> on Telegram (send <code>/newbot</code>), paste the token below, then send your bot the link code shown here: only that chat is linked. Send tasks, <code>/new</code> for a fresh chat, and Allow/Deny risky actions — all from Telegram.</p>
        <label class="set-label" for="ruvo-tg-token">Bot token</label>
        <input id="ruvo-tg-token" type="password" data-el="tgToken" autocomplete="off" spellcheck="false" placeholder="123456789:ABCdef…" />
        <label class="set-check"><input type="checkbox" data-el="tgEnabled" /> Enable Telegram control</label>
        <div class="set-actions"><button type="button" class="set-btn" data-el="tgSave">Save</button><span class="set-status" data-el="tgStatus" aria-live="polite"></span></div>
        <p class="set-text tg-code" data-el="tgCodeRow" hidden>Send this code to your bot to link your chat: <code data-el="tgCode"></code></p>
      </div>
      <div class="set-group">
        <div class="set-head">${I.personCheck}<h3>Hide / show</h3></div>
        <p class="set-text" data-el="hideText">Press <kbd>Ctrl</kbd>+<kbd>Shift</kbd>+<kbd>H</kbd> anytime to hide RUVO. It keeps working in the background — press it again to bring it back and see the result.</p>
        <button type="button" class="set-btn" data-el="hideBtn">Hide RUVO now</button>
      </div>
    </section>
  </div>
</div>`;

// What a card shows of an action: a run of blanks that would push the rest of a command out of
// sight becomes a visible count ("ls ~ [700 blanks] ; rm -rf d"), and a long command keeps its
// start and its end with the count of what lies between. The same rules as the notification
// and the Telegram message.
const BLANK = /[ \t\r\v\f\u00a0\u1680\u2000-\u200d\u202f\u205f\u2060\u3000\ufeff]/u;
const BREAK = /[\n\u2028\u2029]/u;
export function actionForDisplay(text, max = 1200) {
  const cps = Array.from(text);
  let out = "";
  for (let i = 0; i < cps.length; ) {
    if (!BLANK.test(cps[i]) && !BREAK.test(cps[i])) {
      out += cps[i++];
      continue;
    }
    const start = i;
    let blanks = 0;
    let breaks = 0;
    for (; i < cps.length && (BLANK.test(cps[i]) || BREAK.test(cps[i])); i++) {
      if (BREAK.test(cps[i])) breaks++;
      else blanks++;
    }
    if (breaks > 2) out += `\n[${breaks} line breaks]\n`;
    else if (blanks > 8) out += ` [${blanks} blanks${breaks ? `, ${breaks} line breaks` : ""}] `;
    else for (let j = start; j < i; j++) out += BREAK.test(cps[j]) ? "\n" : " ";
  }
  const shown = Array.from(out);
  if (shown.length <= max) return out;
  const tail = Math.floor(max / 3);
  const head = max - tail;
  return `${shown.slice(0, head).join("")} [… ${shown.length - head - tail} more characters …] ${shown.slice(shown.length - tail).join("")}`;
}

export class ChatPanel {
  constructor(container, callbacks = {}) {
    this.open = false;
    this.paused = false;
    this.busy = false;
    this.view = "chat";
    this.onOpenChange = callbacks.onOpenChange;
    this.onUserSend = callbacks.onUserSend;
    // The desktop window draws the cat itself and shows this page only for the panel: the
    // panel is always open here, and closing it asks the window to put the page away.
    this.panelOnly = !!callbacks.panelOnly;
    this.entries = new Map();
    this.restoring = 0; // the newest restore; older answers are dropped

    const root = document.createElement("div");
    root.className = "ruvo-chat";
    root.setAttribute("aria-hidden", "true");
    root.innerHTML = TEMPLATE;
    this.root = root;
    container.append(root);

    const names = [
      "navChat", "navActivity", "navMemory", "newChat", "navSettings", "activityDot", "title", "statusDot",
      "statusText", "modelText", "pauseBtn", "closeBtn", "pausedBanner", "chatView", "list", "welcome",
      "typing", "form", "input", "sendBtn", "panelView", "settingsView", "tgBadge", "tgToken", "tgEnabled", "tgCodeRow", "tgCode",
      "tgSave", "tgStatus", "hideBtn", "hideText", "modelGroup",
    ];
    this.el = {};
    for (const n of names) {
      const found = root.querySelector(`[data-el="${n}"]`);
      if (!found) throw new Error(`chat element missing: ${n}`);
      this.el[n] = found;
    }

    this.logPanel = new LogPanel(this.el.panelView);
    this.modelSettings = new ModelSettings(this.el.modelGroup);
    this.autostart = new AutostartSetting(this.el.settingsView);
    this.mcp = new McpSetting(this.el.settingsView);
    this.session = new SessionSetting(this.el.settingsView);
    this.wire();
    this.refreshStatus();
    this.restore();
    if (this.panelOnly) {
      this.open = true;
      root.classList.add("open");
      root.setAttribute("aria-hidden", "false");
      document.addEventListener("visibilitychange", () => {
        if (document.visibilityState === "visible") setTimeout(() => this.el.input.focus(), 40);
      });
      setTimeout(() => this.el.input.focus(), 120);
    }
  }

  wire() {
    const e = this.el;
    for (const b of [e.navChat, e.navActivity, e.navMemory, e.navSettings]) {
      b.addEventListener("click", () => this.setView(b.dataset.view));
    }
    e.newChat.addEventListener("click", () => this.newChat());
    e.closeBtn.addEventListener("click", () => this.setOpen(false));
    e.pauseBtn.addEventListener("click", () => {
      const next = !this.paused;
      api.setPaused(next).catch(() => {});
      this.setPausedUI(next);
    });
    e.form.addEventListener("submit", (ev) => {
      ev.preventDefault();
      if (this.busy) api.cancel().catch(() => {});
      else this.send();
    });
    e.input.addEventListener("keydown", (ev) => {
      if (ev.key === "Enter" && !ev.shiftKey && !ev.isComposing) {
        ev.preventDefault();
        this.send();
      }
    });
    e.input.addEventListener("input", () => this.autosize());
    e.tgSave.addEventListener("click", () => this.saveTelegram());
    e.hideBtn.addEventListener("click", () => api.toggleHidden().catch(() => {}));
  }

  // Current status text and dot; paused wins over busy.
  refreshStatus() {
    const e = this.el;
    const [cls, text] = this.paused ? ["is-paused", "Paused"] : this.busy ? ["is-working", "Working…"] : ["is-idle", "Ready"];
    e.statusDot.className = `status-dot ${cls}`;
    e.statusText.textContent = text;
  }

  isOpen() {
    return this.open;
  }

  setOpen(open) {
    open = !!open;
    if (this.panelOnly) {
      if (!open) api.setChatOpen(false).catch(() => {});
      return;
    }
    if (open === this.open) return;
    this.open = open;
    this.root.classList.toggle("open", open);
    this.root.setAttribute("aria-hidden", open ? "false" : "true");
    api.setChatOpen(open).catch(() => {});
    this.onOpenChange?.(open);
    if (open) setTimeout(() => this.el.input.focus(), 120);
  }

  toggle() {
    this.setOpen(!this.open);
  }

  setView(view) {
    this.view = view;
    const e = this.el;
    for (const b of [e.navChat, e.navActivity, e.navMemory, e.navSettings]) {
      const on = b.dataset.view === view;
      b.classList.toggle("active", on);
      b.setAttribute("aria-selected", on ? "true" : "false");
    }
    e.chatView.hidden = view !== "chat";
    e.panelView.hidden = view !== "activity" && view !== "memory";
    e.settingsView.hidden = view !== "settings";
    e.title.textContent = TITLES[view] ?? "RUVO";
    if (view === "chat") {
      this.logPanel.setOpen(false);
      this.scrollToEnd();
      if (this.open) setTimeout(() => e.input.focus(), 40);
    } else if (view === "activity" || view === "memory") {
      this.logPanel.showTab(view);
      e.activityDot.classList.remove("show");
    } else if (view === "settings") {
      this.logPanel.setOpen(false);
      this.loadTelegram();
      this.modelSettings.load();
      this.autostart.refresh();
      this.mcp.refresh();
      this.session.refresh();
    }
  }

  scrollToEnd() {
    const l = this.el.list;
    l.scrollTop = l.scrollHeight;
  }

  autosize() {
    const i = this.el.input;
    i.style.height = "auto";
    i.style.height = `${Math.min(i.scrollHeight, 120)}px`;
  }

  send() {
    const text = this.el.input.value.trim();
    if (!text || this.busy) return;
    const entry = this.entryFor(`local-${Date.now()}`, "user");
    entry.buf = text;
    entry.done = true;
    this.paint(entry);
    this.scrollToEnd();
    api.sendMessage(text).catch(() => {});
    this.onUserSend?.(text);
    this.el.input.value = "";
    this.autosize();
    this.el.input.focus();
  }

  entryFor(id, role) {
    let entry = this.entries.get(id);
    if (entry) return entry;
    this.el.welcome.hidden = true;
    const msg = document.createElement("div");
    msg.className = `msg role-${role}`;
    const text = document.createElement("div");
    text.className = role === "assistant" ? "msg-text is-markdown" : "msg-text";
    msg.append(text);
    this.el.list.append(msg);
    entry = { id, role, el: msg, textEl: text, buf: "", done: false };
    this.entries.set(id, entry);
    return entry;
  }

  paint(entry) {
    if (entry.role === "assistant") entry.textEl.innerHTML = renderMarkdown(entry.buf);
    else entry.textEl.textContent = entry.buf;
  }

  handleChat(p) {
    if (!p || p.id === undefined || p.id === null) return;
    const known = this.entries.has(String(p.id));
    const entry = this.entryFor(String(p.id), p.role ?? "assistant");
    // A reply whose beginning was sent while the stream was down: shown as it comes, then
    // replaced by the whole text from the history once it is done.
    if (!known && typeof p.delta === "string" && this.missedSome) entry.partial = true;
    if (typeof p.content === "string") entry.buf = p.content;
    if (typeof p.delta === "string") entry.buf += p.delta;
    this.paint(entry);
    if (p.done) {
      entry.done = true;
      if (entry.partial) this.restore();
      // A streamed reply that turned out to be only tool calls, or a draft sent back to work,
      // ends empty: its bubble goes.
      if (entry.role === "assistant" && entry.buf === "") {
        entry.el.remove();
        this.entries.delete(entry.id);
      }
    }
    this.scrollToEnd();
  }

  handleLog(p) {
    this.logPanel.ingest(p);
    if (this.view !== "activity") this.el.activityDot.classList.add("show");
  }

  handleApproval(p) {
    if (!p) return;
    if (this.approvalCard(p.id) && !p.expired) return; // already shown
    if (p.expired) {
      const card = this.approvalCard(p.id);
      if (card && !card.classList.contains("is-resolved")) this.resolveCard(card, false, "Expired — treated as denied");
      return;
    }
    this.el.welcome.hidden = true;
    const msg = document.createElement("div");
    msg.className = "msg role-approval";
    const card = document.createElement("div");
    card.className = "approval-card";
    card.id = `approval-${p.id}`;
    card.innerHTML = `
      <div class="ap-head">${I.warn}<span>RUVO wants to do something risky</span></div>
      <div class="ap-reason"></div>
      <pre class="ap-action"></pre>
      <div class="ap-buttons"><button type="button" class="ap-allow">Allow</button><button type="button" class="ap-deny">Deny</button></div>
      <button type="button" class="ap-session" hidden>Allow this exact command for the rest of the session</button>
      <div class="ap-status"></div>`;
    card.querySelector(".ap-reason").textContent = p.reason ? `This ${p.reason}.` : "This action may be hard to undo.";
    const action = card.querySelector(".ap-action");
    action.textContent = actionForDisplay(p.action ?? "");
    action.hidden = !p.action;
    card.querySelector(".ap-allow").addEventListener("click", () => {
      api.approve(p.id, true).catch(() => {});
      this.resolveCard(card, true, "Allowed ✓");
    });
    // Only a command can be allowed again, and only as exactly this text.
    const session = card.querySelector(".ap-session");
    session.hidden = !(p.tool === "run_powershell" || p.tool === "launch") || !p.action;
    session.addEventListener("click", () => {
      api.approve(p.id, true, true).catch(() => {});
      this.resolveCard(card, true, "Allowed for this session ✓");
    });
    card.querySelector(".ap-deny").addEventListener("click", () => {
      api.approve(p.id, false).catch(() => {});
      this.resolveCard(card, false, "Denied ✕");
    });
    msg.append(card);
    this.el.list.append(msg);
    this.scrollToEnd();
  }

  approvalCard(id) {
    return this.root.querySelector(`[id="approval-${CSS.escape(String(id))}"]`);
  }

  resolveCard(card, allowed, text) {
    card.classList.add("is-resolved", allowed ? "was-allowed" : "was-denied");
    card.querySelectorAll("button").forEach((b) => (b.disabled = true));
    card.querySelector(".ap-status").textContent = text;
  }

  setBusy(busy) {
    const was = this.busy;
    this.busy = !!busy;
    this.refreshStatus();
    const e = this.el;
    e.typing.classList.toggle("show", this.busy);
    e.sendBtn.classList.toggle("is-stop", this.busy);
    e.sendBtn.setAttribute("aria-label", this.busy ? "Cancel" : "Send");
    e.sendBtn.title = this.busy ? "Stop" : "Send";
    if (this.busy && !was) this.scrollToEnd();
  }

  setPausedUI(paused) {
    this.paused = !!paused;
    this.refreshStatus();
    const b = this.el.pauseBtn;
    b.setAttribute("aria-label", this.paused ? "Resume" : "Pause");
    b.title = this.paused ? "Resume" : "Pause";
    b.classList.toggle("is-paused", this.paused);
    this.root.classList.toggle("is-paused", this.paused);
  }

  // Without the global shortcut (another program holds it), starting RUVO again is the way
  // back; the settings say so.
  setHideShortcut(available) {
    if (available !== false) return;
    this.el.hideText.textContent =
      "Hide RUVO for a while. It keeps working in the background — start RUVO again from your applications menu to bring it back and see the result.";
  }

  setModel(model) {
    const name = typeof model === "string" ? model.trim() : "";
    this.el.modelText.textContent = name ? `· ${name}` : "";
    this.el.modelText.title = name;
  }

  // Everything the back end holds, drawn again: the history, then a card for every approval
  // still waiting. Used when the page starts (also after the window released it) and after
  // the event stream reconnects, when lines or cards sent in the gap would be missing.
  async restore() {
    const mine = ++this.restoring;
    const before = new Set(this.entries.keys());
    const [list, approvals] = await Promise.all([
      api.getHistory().catch(() => []),
      api.listApprovals().catch(() => []),
    ]);
    if (mine !== this.restoring) return;
    const lines = Array.isArray(list) ? list : [];
    // Replies still streaming stay (after the history), and so do lines that arrived while the
    // history was on its way, unless the history already holds them; finished lines come from
    // the history.
    const inHistory = (e) =>
      lines.some((l) => l.role === e.role && String(l.content ?? "") === e.buf);
    const streaming = [...this.entries.values()].filter(
      (e) => !e.done || (!before.has(e.id) && !inHistory(e)),
    );
    for (const entry of this.entries.values()) entry.el.remove();
    this.entries.clear();
    for (const msg of this.el.list.querySelectorAll(".role-approval")) {
      if (!msg.querySelector(".is-resolved")) msg.remove();
    }
    lines.forEach((line, i) => {
      const entry = this.entryFor(`hist-${i}`, line.role);
      entry.buf = String(line.content ?? "");
      entry.done = true;
      this.paint(entry);
    });
    for (const entry of streaming) {
      this.entries.set(entry.id, entry);
      this.el.list.append(entry.el);
    }
    if (streaming.length === 0) this.missedSome = false;
    for (const a of Array.isArray(approvals) ? approvals : []) this.handleApproval(a);
    this.el.welcome.hidden = lines.length > 0 || this.el.list.children.length > 1;
    this.scrollToEnd();
  }

  // The event stream was down for a while: anything sent meanwhile is fetched again, and a
  // reply that was streaming is drawn whole from the history once it is done.
  reconnected() {
    this.missedSome = true;
    for (const entry of this.entries.values()) if (!entry.done) entry.partial = true;
    this.restore();
  }

  async newChat() {
    try {
      await api.newChat();
    } catch {
      // the list is cleared anyway
    }
    for (const entry of this.entries.values()) entry.el.remove();
    this.entries.clear();
    this.el.welcome.hidden = false;
    if (this.open) setTimeout(() => this.el.input.focus(), 60);
  }

  async loadTelegram() {
    let s;
    try {
      s = await api.getTelegram();
    } catch {
      return;
    }
    if (!s) return;
    const e = this.el;
    e.tgEnabled.checked = !!s.enabled;
    if (s.hasToken) e.tgToken.placeholder = "•••••••••• (saved — leave blank to keep)";
    e.tgBadge.classList.remove("is-on", "is-wait");
    if (s.enabled && s.connected) {
      e.tgBadge.textContent = "Connected";
      e.tgBadge.classList.add("is-on");
    } else if (s.enabled) {
      e.tgBadge.textContent = "Waiting for your link code";
      e.tgBadge.classList.add("is-wait");
    } else {
      e.tgBadge.textContent = "Off";
    }
    const code = !s.connected && s.pairingCode ? s.pairingCode : "";
    e.tgCode.textContent = code;
    e.tgCodeRow.hidden = !code;
    // The chat is linked from the phone: look again while the code is on screen.
    clearTimeout(this.tgRecheck);
    if (code && !e.settingsView.hidden) this.tgRecheck = setTimeout(() => this.loadTelegram(), 3000);
  }

  async saveTelegram() {
    const e = this.el;
    const token = e.tgToken.value.trim();
    const enabled = e.tgEnabled.checked;
    e.tgStatus.textContent = "Saving…";
    let s;
    try {
      s = await api.setTelegram(token, enabled);
    } catch {
      e.tgStatus.textContent = "Couldn't save — check the token";
      return;
    }
    e.tgToken.value = "";
    e.tgStatus.textContent =
      s?.enabled && s?.connected
        ? "Saved · connected ✓"
        : s?.enabled
          ? "Saved · now send your bot the code below"
          : "Saved · disabled";
    await this.loadTelegram();
  }
}
