// Activity and memory views: live steps of the running task, recent runs with their step
// timelines, and the learned memories grouped by kind. Reads only; keeps what it fetched.
import * as api from "./api.js";

const svg = (body, extra = "") =>
  `<svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"${extra}>${body}</svg>`;

export const ICONS = {
  goal: svg('<circle cx="12" cy="12" r="8"/><circle cx="12" cy="12" r="3"/>'),
  plan: svg('<path d="M5 7h14M5 12h10M5 17h6"/>'),
  tool_call: svg('<path d="M14.7 6.3a4 4 0 0 0-5.4 5.4L4 17l3 3 5.3-5.3a4 4 0 0 0 5.4-5.4l-2.5 2.5-2.4-.6-.6-2.4z"/>'),
  ok: svg('<path d="M5 12.5l4.5 4.5L19 7.5"/>'),
  bad: svg('<path d="M6 6l12 12M18 6L6 18"/>'),
  reflection: svg('<path d="M9 18h6M10 21h4M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2.1h5c0-.9.4-1.6 1-2.1A6 6 0 0 0 12 3z"/>'),
  memory: svg('<path d="M20 12a8 8 0 1 1-2.3-5.7"/><path d="M12 7v5l3 2"/>'),
  final: svg('<path d="M4 5h16v11H9l-5 4z"/>'),
  error: svg('<circle cx="12" cy="12" r="9"/><path d="M12 7v6M12 16.5v.5"/>'),
  fact: svg('<circle cx="12" cy="12" r="9"/><path d="M12 7v6M12 16.5v.5"/>'),
  preference: svg('<path d="M12 3l2.7 5.6 6.1.9-4.4 4.3 1 6.1L12 17l-5.4 2.9 1-6.1-4.4-4.3 6.1-.9z"/>'),
  skill: svg('<path d="M12 2l2.2 7.8L22 12l-7.8 2.2L12 22l-2.2-7.8L2 12l7.8-2.2z"/>'),
  episode: svg('<rect x="4" y="5" width="16" height="15" rx="2"/><path d="M4 10h16M9 3v4M15 3v4"/>'),
  bin: svg('<path d="M4 7h16M9 7V4h6v3M6 7l1 13h10l1-13"/>'),
};

const EMPTY_ICON = {
  plan: svg('<path d="M5 7h14M5 12h10M5 17h6"/>', ' class="empty-svg"'),
  memory: svg('<path d="M20 12a8 8 0 1 1-2.3-5.7"/><path d="M12 7v5l3 2"/>', ' class="empty-svg"'),
};

const KIND_CLASS = {
  goal: "k-goal",
  plan: "k-plan",
  tool_call: "k-tool-call",
  tool_result: "k-tool-result",
  reflection: "k-reflection",
  memory: "k-memory",
  final: "k-final",
  error: "k-error",
};

export const MEMORY_GROUPS = [
  { kind: "fact", label: "Facts" },
  { kind: "preference", label: "Preferences" },
  { kind: "skill", label: "Skills" },
  { kind: "episode", label: "Episodes" },
];

export function escapeHtml(v) {
  return String(v ?? "")
    .replace(/&/g, "&amp;")
    .replace(/</g, "&lt;")
    .replace(/>/g, "&gt;")
    .replace(/"/g, "&quot;")
    .replace(/'/g, "&#39;");
}

export function formatDuration(ms) {
  if (ms < 1000) return `${Math.round(ms)}ms`;
  return `${(ms / 1000).toFixed(1)}s`;
}

export function formatAge(ts, now = Date.now()) {
  const m = Math.round((now - ts) / 60000);
  if (m < 1) return "just now";
  if (m < 60) return `${m}m ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h}h ago`;
  return `${Math.round(h / 24)}d ago`;
}

export function formatTimeOfDay(ts) {
  return new Date(ts).toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
}

const inProgress = (run) => run.endedAt === undefined || run.endedAt === null;

function stepHtml(s) {
  let icon;
  let cls = KIND_CLASS[s.kind] ?? "";
  if (s.kind === "tool_result") {
    const bad = s.ok === false;
    icon = bad ? ICONS.bad : ICONS.ok;
    cls += bad ? " res-bad" : " res-ok";
  } else {
    icon = ICONS[s.kind] ?? ICONS.plan;
  }
  const tool = s.tool ? `<span class="tl-tool">${escapeHtml(s.tool)}</span>` : "";
  const dur = typeof s.durationMs === "number" ? `<span class="tl-dur">${formatDuration(s.durationMs)}</span>` : "";
  return `<li class="tl-step ${cls}"><span class="tl-icon">${icon}</span><div class="tl-body"><span class="tl-text">${escapeHtml(
    s.text,
  )}</span>${tool}${dur}</div></li>`;
}

const timeline = (steps) => `<ol class="tl">${steps.map(stepHtml).join("")}</ol>`;

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

// What an undo did, in one line.
export function undoSummary(r) {
  const parts = [];
  if (r.restored?.length) parts.push(`restored ${plural(r.restored.length, "file", "files")}`);
  if (r.removed?.length) parts.push(`removed ${plural(r.removed.length, "new file", "new files")}`);
  if (r.kept?.length) parts.push(`left ${plural(r.kept.length, "file", "files")} changed since the run as they are`);
  if (r.failed?.length) parts.push(`could not put back ${r.failed.join("; ")}`);
  if (!parts.length) return "Nothing left to undo.";
  const text = parts.join(", ");
  return text[0].toUpperCase() + text.slice(1) + ".";
}

// The files a run replaced or created, and the way back while the old versions are kept.
function filesHtml(run, status) {
  const files = Array.isArray(run.fileChanges) ? run.fileChanges : [];
  if (!files.length) return "";
  const rows = files
    .map(
      (f) =>
        `<li class="rd-file"><span class="rd-file-kind">${f.kind === "created" ? "new" : "replaced"}</span><span class="rd-file-path">${escapeHtml(
          f.path,
        )}</span></li>`,
    )
    .join("");
  const button = run.undoable
    ? `<button type="button" class="set-btn rd-undo">Undo file changes of this run</button>`
    : "";
  const line = status ? `<div class="rd-undo-status" aria-live="polite">${escapeHtml(status)}</div>` : "";
  return `<section class="rd-files"><div class="lp-head"><span>Files changed</span></div><ul class="rd-file-list">${rows}</ul>${button}${line}</section>`;
}

function emptyState(icon, title, line) {
  return `<div class="lp-empty"><div class="lp-empty-icon">${EMPTY_ICON[icon]}</div><div class="lp-empty-title">${escapeHtml(
    title,
  )}</div><div class="lp-empty-line">${escapeHtml(line)}</div></div>`;
}

const BACK_BUTTON = `<button type="button" class="lp-back" aria-label="Back to runs">‹ Back</button>`;
const BACK_HEAD = `<div class="rd-head">${BACK_BUTTON}</div>`;

const loading = (text) => `<div class="lp-loading">${escapeHtml(text)}</div>`;

export class LogPanel {
  constructor(container) {
    this.open = false;
    this.tab = "activity";
    this.liveRunId = null;
    this.liveGoal = "";
    this.liveSteps = [];
    this.runs = [];
    this.runsLoaded = false;
    this.selectedRunId = null;
    this.runDetail = null;
    this.memories = [];
    this.memoriesLoaded = false;

    const root = document.createElement("div");
    root.className = "ruvo-log";
    root.setAttribute("aria-hidden", "true");
    root.innerHTML = `
      <div class="lp-tabs" role="tablist">
        <button type="button" class="lp-tab active" data-tab="activity" role="tab" aria-selected="true">Activity</button>
        <button type="button" class="lp-tab" data-tab="memory" role="tab" aria-selected="false">Memory</button>
      </div>
      <div class="lp-body"></div>`;
    this.root = root;
    this.body = root.querySelector(".lp-body");
    container.append(root);

    root.querySelectorAll(".lp-tab").forEach((b) => b.addEventListener("click", () => this.setTab(b.dataset.tab)));
    this.body.addEventListener("click", (e) => this.onBodyClick(e));
    this.body.addEventListener("keydown", (e) => {
      const row = e.target.closest?.(".run-row");
      if (row && e.target === row && (e.key === "Enter" || e.key === " ")) {
        e.preventDefault();
        this.selectRun(row.dataset.id);
      }
    });
  }

  isOpen() {
    return this.open;
  }

  setOpen(open) {
    open = !!open;
    if (open === this.open) return;
    this.open = open;
    this.root.classList.toggle("open", open);
    this.root.setAttribute("aria-hidden", open ? "false" : "true");
    if (open) {
      if (this.tab === "activity") this.refreshRuns();
      else this.refreshMemories();
      this.render();
    }
  }

  toggle() {
    this.setOpen(!this.open);
  }

  showTab(tab) {
    this.setOpen(true);
    this.setTab(tab);
    this.render();
  }

  setTab(tab) {
    if (tab === this.tab) return;
    this.tab = tab;
    this.root.querySelectorAll(".lp-tab").forEach((b) => {
      const on = b.dataset.tab === tab;
      b.classList.toggle("active", on);
      b.setAttribute("aria-selected", on ? "true" : "false");
    });
    if (tab === "memory" && !this.memoriesLoaded) this.refreshMemories();
    if (tab === "activity" && !this.runsLoaded) this.refreshRuns();
    this.render();
  }

  ingest(ev) {
    if (!ev) return;
    if (ev.runId !== this.liveRunId) {
      this.liveRunId = ev.runId;
      this.liveSteps = [];
      this.liveGoal = "";
      this.selectedRunId = null;
      this.runDetail = null;
      this.runsLoaded = false;
    }
    if (ev.kind === "goal" && !this.liveGoal) this.liveGoal = ev.text ?? "";
    this.liveSteps.push({
      seq: ev.seq,
      kind: ev.kind,
      text: ev.text,
      tool: ev.tool,
      ok: ev.ok,
      durationMs: ev.durationMs,
      ts: ev.ts,
    });
    if (this.open && this.tab === "activity" && !this.selectedRunId) this.render();
  }

  refresh() {
    return this.tab === "activity" ? this.refreshRuns() : this.refreshMemories();
  }

  async refreshRuns() {
    let list;
    try {
      list = await api.listRuns();
    } catch {
      list = [];
    }
    this.runs = Array.isArray(list) ? list : [];
    this.runsLoaded = true;
    if (this.open && this.tab === "activity") this.render();
  }

  async refreshMemories() {
    let list;
    try {
      list = await api.listMemories();
    } catch {
      list = [];
    }
    this.memories = Array.isArray(list) ? list : [];
    this.memoriesLoaded = true;
    if (this.open && this.tab === "memory") this.render();
  }

  async removeRun(id) {
    this.runs = this.runs.filter((r) => r.id !== id);
    if (id === this.liveRunId) {
      this.liveSteps = [];
      this.liveRunId = null;
      this.liveGoal = "";
    }
    if (id === this.selectedRunId) {
      this.selectedRunId = null;
      this.runDetail = null;
    }
    this.render();
    try {
      await api.deleteRun(id);
    } catch {
      await this.refreshRuns();
    }
  }

  async clearAllRuns() {
    this.runs = [];
    this.liveSteps = [];
    this.liveRunId = null;
    this.liveGoal = "";
    this.selectedRunId = null;
    this.runDetail = null;
    this.render();
    try {
      await api.clearRuns();
    } catch {
      await this.refreshRuns();
    }
  }

  async undoRun(id) {
    this.undoStatus = "Undoing…";
    this.render();
    try {
      this.undoStatus = undoSummary(await api.undoRun(id));
    } catch (err) {
      this.undoStatus = `Couldn't undo: ${err?.message ?? err}`;
    }
    try {
      const run = await api.getRun(id);
      if (this.selectedRunId === id && run) this.runDetail = run;
    } catch {
      // the detail shown stays as it was
    }
    this.render();
  }

  async selectRun(id) {
    this.selectedRunId = id;
    this.undoStatus = "";
    this.runDetail = null;
    this.render();
    try {
      const run = await api.getRun(id);
      if (this.selectedRunId === id && run) this.runDetail = run;
    } catch {
      // stays on "Loading run..." until the user goes back
    }
    this.render();
  }

  onBodyClick(e) {
    const t = e.target;
    const del = t.closest(".run-del");
    if (del) {
      e.stopPropagation();
      this.removeRun(del.closest(".run-row").dataset.id);
      return;
    }
    if (t.closest(".lp-clear")) {
      this.clearAllRuns();
      return;
    }
    const row = t.closest(".run-row");
    if (row) {
      this.selectRun(row.dataset.id);
      return;
    }
    if (t.closest(".rd-undo")) {
      t.closest(".rd-undo").disabled = true;
      this.undoRun(this.selectedRunId);
      return;
    }
    if (t.closest(".lp-back")) {
      this.selectedRunId = null;
      this.runDetail = null;
      this.render();
    }
  }

  render() {
    if (!this.open) return;
    let html = "";
    if (this.tab === "activity" && this.selectedRunId) {
      // the Back button stays reachable while the detail is loading (or failed to load)
      html = this.runDetail ? this.detailHtml(this.runDetail) : BACK_HEAD + loading("Loading run...");
    } else if (this.tab === "activity") {
      html = this.activityHtml();
    } else {
      html = this.memoryHtml();
    }
    this.body.innerHTML = html;
  }

  activityHtml() {
    let html = "";
    if (this.liveSteps.length) {
      html += `<section class="lp-section lp-live"><div class="lp-head"><span class="live-dot"></span><span class="live-goal">${escapeHtml(
        this.liveGoal || "Current task",
      )}</span></div>${timeline(this.liveSteps)}</section>`;
    }
    if (!this.runsLoaded) {
      html += loading("Loading recent runs...");
    } else if (this.runs.length === 0 && this.liveSteps.length === 0) {
      html += emptyState("plan", "No activity yet", "When RUVO works on a task, its steps will appear here.");
    } else if (this.runs.length) {
      const rows = this.runs.map((r) => this.rowHtml(r)).join("");
      html += `<section class="lp-section"><div class="lp-head"><span>Recent runs</span><button type="button" class="lp-clear" title="Delete all runs">Clear all</button></div><div class="run-list">${rows}</div></section>`;
    }
    return html;
  }

  rowHtml(r) {
    const running = inProgress(r);
    const dot = running ? "is-running" : r.outcome === "error" ? "is-error" : "is-done";
    const age = running ? "running..." : formatAge(r.startedAt);
    return `<div class="run-row" role="button" tabindex="0" data-id="${escapeHtml(r.id)}"><span class="run-dot ${dot}"></span><div class="run-text"><div class="run-goal">${escapeHtml(
      r.goal || "Untitled task",
    )}</div><div class="run-meta">${escapeHtml(`${r.steps} steps · ${age}`)}</div></div><button type="button" class="run-del" title="Delete this run" aria-label="Delete run">${ICONS.bin}</button></div>`;
  }

  detailHtml(run) {
    const running = inProgress(run);
    const [pill, cls] = running ? ["running", "s-running"] : run.outcome === "error" ? ["error", "s-error"] : ["done", "s-done"];
    const meta = formatTimeOfDay(run.startedAt) + (run.model ? ` · ${run.model}` : "");
    return `<div class="rd-head">${BACK_BUTTON}<span class="rd-pill ${cls}">${pill}</span></div><div class="rd-goal">${escapeHtml(
      run.goal || "Task",
    )}</div><div class="rd-meta">${escapeHtml(meta)}</div>${timeline(Array.isArray(run.steps) ? run.steps : [])}${filesHtml(
      run,
      this.undoStatus,
    )}`;
  }

  memoryHtml() {
    if (!this.memoriesLoaded) return loading("Loading memory...");
    if (this.memories.length === 0) {
      return emptyState("memory", "Nothing learned yet", "As RUVO helps you, facts, preferences and skills it picks up will show here.");
    }
    let html = "";
    for (const g of MEMORY_GROUPS) {
      const members = this.memories.filter((m) => m.kind === g.kind);
      if (!members.length) continue;
      const items = members
        .map((m) => {
          const uses = m.uses ? `<span class="mem-uses">${escapeHtml(m.uses)}x</span>` : "";
          const tags =
            Array.isArray(m.tags) && m.tags.length
              ? `<div class="mem-tags">${m.tags.map((t) => `<span class="mem-tag">${escapeHtml(t)}</span>`).join("")}</div>`
              : "";
          return `<div class="mem-item"><div class="mem-top"><b class="mem-title">${escapeHtml(m.title)}</b>${uses}</div><div class="mem-content">${escapeHtml(
            m.content,
          )}</div>${tags}</div>`;
        })
        .join("");
      html += `<section class="lp-section mem-group" data-kind="${g.kind}"><div class="lp-head"><span class="mem-icon">${ICONS[g.kind]}</span><span>${g.label}</span><span class="mem-count">${members.length}</span></div>${items}</section>`;
    }
    return html;
  }
}
