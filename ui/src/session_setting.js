// "This desktop" in the settings view: what the session RUVO runs in gives it (the same facts
// as the start-up log's facilities line), so that the user sees why a tool cannot work here
// (a Wayland window that X11 input does not reach, no screen capture) before asking for it.
import * as api from "./api.js";

const SCREEN =
  '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><rect x="3" y="4" width="18" height="12" rx="2"/><path d="M8 20h8M12 16v4"/></svg>';

const LABELS = {
  display: "Display",
  desktop: "Desktop",
  xwayland: "XWayland",
  capture: "Seeing the screen",
  input_reach: "Mouse and keyboard",
  pet: "The cat's window",
  shortcut: "Hide shortcut",
  clipboard_tool: "Clipboard",
};

export class SessionSetting {
  constructor(container) {
    const group = document.createElement("div");
    group.className = "set-group";
    group.innerHTML = `
      <div class="set-head">${SCREEN}<h3>This desktop</h3></div>
      <p class="set-text">What RUVO can see and operate in this session.</p>
      <dl class="set-facts" data-el="sessionFacts"></dl>
      <span class="set-status" data-el="sessionStatus" aria-live="polite"></span>`;
    container.append(group);
    this.list = group.querySelector('[data-el="sessionFacts"]');
    this.status = group.querySelector('[data-el="sessionStatus"]');
  }

  show(session) {
    this.list.replaceChildren();
    for (const fact of session?.facts ?? []) {
      const term = document.createElement("dt");
      term.textContent = LABELS[fact.name] ?? fact.name;
      const value = document.createElement("dd");
      value.textContent = fact.value;
      this.list.append(term, value);
    }
  }

  async refresh() {
    try {
      this.show(await api.getSession());
      this.status.textContent = "";
    } catch {
      this.status.textContent = "Couldn't read what this desktop gives";
    }
  }
}
