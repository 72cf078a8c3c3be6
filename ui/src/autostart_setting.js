// "Start with my desktop" in the settings view. The back end writes or removes the desktop's
// autostart entry and answers with the state it reads back from that file, so the box shows
// what will really happen at the next login, also after a change made elsewhere.
import * as api from "./api.js";

const POWER =
  '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M12 3v8"/><path d="M6.3 7.3a8 8 0 1 0 11.4 0"/></svg>';

export class AutostartSetting {
  constructor(container) {
    const group = document.createElement("div");
    group.className = "set-group";
    group.innerHTML = `
      <div class="set-head">${POWER}<h3>Start with my desktop</h3></div>
      <p class="set-text">Open RUVO by itself when you log in, so the cat is there when you need it.</p>
      <label class="set-check"><input type="checkbox" data-el="autostart" /> Start with my desktop</label>
      <span class="set-status" data-el="autostartStatus" aria-live="polite"></span>`;
    container.append(group);
    this.box = group.querySelector('[data-el="autostart"]');
    this.status = group.querySelector('[data-el="autostartStatus"]');
    this.box.addEventListener("change", () => this.save(this.box.checked));
  }

  show(state) {
    this.box.checked = !!state?.enabled;
  }

  async refresh() {
    try {
      this.show(await api.getAutostart());
      this.status.textContent = "";
    } catch {
      this.status.textContent = "Couldn't read the start-up setting";
    }
  }

  async save(enabled) {
    this.box.disabled = true;
    try {
      this.show(await api.setAutostart(enabled));
      this.status.textContent = this.box.checked ? "RUVO will start when you log in" : "RUVO won't start by itself";
    } catch (e) {
      this.status.textContent = `Couldn't change it: ${e}`;
      await this.refresh();
    } finally {
      this.box.disabled = false;
    }
  }
}
