// The model part of the settings view: which service and models RUVO thinks with (a server
// on this machine is looked for each time the view opens while no key or address is set),
// and "Test model", one tiny request with one tool to every configured model.
import * as api from "./api.js";

const esc = (s) =>
  String(s ?? "").replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);

const TEMPLATE = `
  <div class="set-head"><svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="5" y="5" width="14" height="14" rx="2"/><path d="M9 2v3M15 2v3M9 19v3M15 19v3M2 9h3M2 15h3M19 9h3M19 15h3"/></svg><h3>Model</h3><span class="model-badge" data-el="modelBadge"></span></div>
  <p class="set-text" data-el="modelWhere"></p>
  <div class="set-actions"><button type="button" class="set-btn" data-el="modelTest">Test model</button><span class="set-status" data-el="modelStatus" aria-live="polite"></span></div>
  <table class="model-checks" data-el="modelChecks" hidden>
    <thead><tr><th>Model</th><th>Reachable</th><th>Answers</th><th>Calls the tool</th><th>Seconds</th></tr></thead>
    <tbody></tbody>
  </table>`;

const mark = (ok) => `<span class="${ok ? "mc-yes" : "mc-no"}">${ok ? "✓" : "✗"}</span>`;

export function checkRow(c) {
  const tool = c.callsTool ? `${mark(true)} ${c.toolCall === "text" ? "as text" : "natively"}` : mark(false);
  const title = c.error ? ` title="${esc(c.error)}"` : "";
  return `<tr class="mc-row"${title}><td><span class="mc-model">${esc(c.model)}</span> <span class="mc-role">${esc(c.role)}</span></td><td>${mark(c.reachable)}</td><td>${mark(c.answers)}</td><td>${tool}</td><td>${Number(c.seconds ?? 0).toFixed(1)}</td></tr>`;
}

// Each text model with the window it gets (prompt and reply together) and who said so.
export function modelsWithWindows(s) {
  const windows = new Map((s.contextWindows ?? []).map((w) => [w.model, w]));
  return (s.models ?? [])
    .map((m) => {
      const w = windows.get(m);
      if (!w || !(w.tokens > 0)) return esc(m);
      const size = Number(w.tokens).toLocaleString("en-US");
      return `${esc(m)} <span class="model-window" title="${esc(`context window, from ${w.source}`)}">(${size}-token window)</span>`;
    })
    .join(", ");
}

export class ModelSettings {
  constructor(container) {
    container.innerHTML = TEMPLATE;
    this.el = {};
    for (const n of ["modelBadge", "modelWhere", "modelTest", "modelStatus", "modelChecks"]) {
      this.el[n] = container.querySelector(`[data-el="${n}"]`);
    }
    this.el.modelTest.addEventListener("click", () => this.test());
  }

  // Looks for a local server when that is wanted, then shows the service in use.
  async load() {
    let r;
    try {
      r = await api.findLocalModels();
    } catch {
      return;
    }
    const s = r?.service;
    if (!s) return;
    const e = this.el;
    e.modelBadge.textContent = s.local ? (s.server ? `${s.server} on this computer` : "On this computer") : "Online service";
    e.modelBadge.classList.toggle("is-on", !!s.local || !!s.hasKey);
    const vision = s.visionModels?.length ? ` · images: ${esc(s.visionModels.join(", "))}` : "";
    e.modelWhere.innerHTML = `<code>${esc(s.baseUrl)}</code><br>${modelsWithWindows(s)}${vision}`;
  }

  async test() {
    const e = this.el;
    e.modelTest.disabled = true;
    e.modelStatus.textContent = "Testing…";
    let checks;
    try {
      checks = await api.testModels();
    } catch (err) {
      e.modelStatus.textContent = `Test failed: ${err}`;
      e.modelTest.disabled = false;
      return;
    }
    e.modelTest.disabled = false;
    const list = Array.isArray(checks) ? checks : [];
    const good = list.filter((c) => c.answers && c.callsTool).length;
    e.modelStatus.textContent = `${good} of ${list.length} ready for tasks`;
    e.modelChecks.querySelector("tbody").innerHTML = list.map(checkRow).join("");
    e.modelChecks.hidden = list.length === 0;
  }
}
