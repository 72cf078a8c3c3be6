// "Tool servers" in the settings view: the servers of mcp.json with what each one is doing, its
// tools and its last error; a server can be added (a program to start, or an address), turned
// off and on, and removed. Every change is written to mcp.json by the back end, which answers
// with the list as it now stands.
import * as api from "./api.js";

const PLUG =
  '<svg viewBox="0 0 24 24" width="18" height="18" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true"><path d="M9 2v6"/><path d="M15 2v6"/><path d="M6 8h12v4a6 6 0 0 1-12 0z"/><path d="M12 18v4"/></svg>';

const STATE_TEXT = {
  running: "Running",
  starting: "Starting…",
  waiting: "Will retry",
  broken: "Needs a fix",
  off: "Off",
};

// "npx -y some-server /home/me" → program and arguments; double quotes keep spaces together.
export function splitCommandLine(line) {
  const words = [];
  let word = "";
  let quoted = false;
  let any = false;
  for (const ch of line.trim()) {
    if (ch === '"') {
      quoted = !quoted;
      any = true;
    } else if (/\s/.test(ch) && !quoted) {
      if (any) words.push(word);
      word = "";
      any = false;
    } else {
      word += ch;
      any = true;
    }
  }
  if (any) words.push(word);
  return words;
}

export function entryFromInput(text) {
  const t = text.trim();
  if (/^https?:\/\//i.test(t)) return { url: t };
  const [command, ...args] = splitCommandLine(t);
  return command ? { command, args } : null;
}

export class McpSetting {
  constructor(container) {
    const group = document.createElement("div");
    group.className = "set-group";
    group.innerHTML = `
      <div class="set-head">${PLUG}<h3>Tool servers</h3><span class="mcp-badge" data-el="mcpBadge">None</span></div>
      <p class="set-text">Give RUVO the tools of MCP servers. Name a server and give the program that starts it (for example <code>npx -y @modelcontextprotocol/server-filesystem ~/Documents</code>) or its address. Tools that change things ask you first. The list is kept in <code data-el="mcpFile">mcp.json</code>.</p>
      <ul class="mcp-list" data-el="mcpList" aria-label="Tool servers"></ul>
      <label class="set-label" for="ruvo-mcp-name">Name</label>
      <input id="ruvo-mcp-name" class="mcp-input" type="text" data-el="mcpName" autocomplete="off" spellcheck="false" placeholder="files" />
      <label class="set-label" for="ruvo-mcp-command">Program or address</label>
      <input id="ruvo-mcp-command" class="mcp-input" type="text" data-el="mcpCommand" autocomplete="off" spellcheck="false" placeholder="npx -y @modelcontextprotocol/server-filesystem ~/Documents" />
      <div class="set-actions"><button type="button" class="set-btn" data-el="mcpAdd">Add server</button><span class="set-status" data-el="mcpStatus" aria-live="polite"></span></div>
      <h4 class="mcp-sub">RUVO's tools for other agents</h4>
      <p class="set-text">Other agents and editors can use RUVO's tools: add the program <code>ruvo mcp</code> to them, or the address <code data-el="mcpUrl">…</code> with the token in <code data-el="mcpToken">mcp-token</code>. Their calls show on the cat and ask like RUVO's own.</p>
      <div class="mcp-groups" data-el="mcpGroups" role="group" aria-label="Tool groups offered to other agents"></div>`;
    container.append(group);
    const q = (n) => group.querySelector(`[data-el="${n}"]`);
    this.badge = q("mcpBadge");
    this.file = q("mcpFile");
    this.list = q("mcpList");
    this.name = q("mcpName");
    this.command = q("mcpCommand");
    this.addBtn = q("mcpAdd");
    this.status = q("mcpStatus");
    this.url = q("mcpUrl");
    this.tokenFile = q("mcpToken");
    this.groups = q("mcpGroups");
    this.addBtn.addEventListener("click", () => this.add());
    this.timer = null;
  }

  show(report) {
    const servers = report?.servers ?? [];
    if (report?.file) this.file.textContent = report.file;
    const running = servers.filter((s) => s.state === "running").length;
    this.badge.textContent = servers.length === 0 ? "None" : `${running} of ${servers.length} on`;
    this.badge.classList.toggle("is-on", running > 0);
    this.list.replaceChildren();
    if (report?.problem) {
      const li = document.createElement("li");
      li.className = "mcp-error";
      li.textContent = `mcp.json: ${report.problem}`;
      this.list.append(li);
    }
    for (const s of servers) this.list.append(this.row(s));
    // A server on its way up is shown as it comes.
    clearTimeout(this.timer);
    if (servers.some((s) => s.state === "starting" || s.state === "waiting"))
      this.timer = setTimeout(() => this.refresh(), 2000);
  }

  row(s) {
    const li = document.createElement("li");
    li.className = "mcp-server";
    li.dataset.name = s.name;
    const head = document.createElement("div");
    head.className = "mcp-row";
    const name = document.createElement("b");
    name.textContent = s.name;
    const state = document.createElement("span");
    state.className = `mcp-state is-${s.state}`;
    state.textContent = STATE_TEXT[s.state] ?? s.state;
    const toggle = document.createElement("input");
    toggle.type = "checkbox";
    toggle.checked = s.state !== "off";
    toggle.title = toggle.ariaLabel = `Use ${s.name}`;
    toggle.addEventListener("change", () => this.run(() => api.setMcpServerEnabled(s.name, toggle.checked)));
    const remove = document.createElement("button");
    remove.type = "button";
    remove.className = "mcp-remove";
    remove.textContent = "Remove";
    remove.ariaLabel = `Remove ${s.name}`;
    remove.addEventListener("click", () => this.run(() => api.removeMcpServer(s.name)));
    head.append(toggle, name, state, remove);
    li.append(head);
    const detail = document.createElement("div");
    detail.className = "mcp-detail";
    const what = s.transport === "http" ? s.url : [s.command, ...(s.args ?? [])].join(" ");
    const tools = s.tools?.length ? `${s.tools.length} tools: ${s.tools.join(", ")}` : "no tools yet";
    detail.textContent = `${what} — ${tools}`;
    li.append(detail);
    if (s.lastError) {
      const err = document.createElement("div");
      err.className = "mcp-error";
      err.textContent = s.lastError;
      li.append(err);
    }
    return li;
  }

  async refresh() {
    try {
      this.show(await api.getMcpServers());
      this.showOffer(await api.getMcpOffer());
    } catch {
      this.status.textContent = "Couldn't read the tool servers";
    }
  }

  showOffer(offer) {
    if (offer?.url) this.url.textContent = offer.url;
    if (offer?.tokenFile) this.tokenFile.textContent = offer.tokenFile;
    this.groups.replaceChildren();
    for (const g of offer?.groups ?? []) {
      const label = document.createElement("label");
      label.className = "set-check mcp-group";
      label.dataset.group = g.name;
      label.title = g.tools.join(", ");
      const box = document.createElement("input");
      box.type = "checkbox";
      box.checked = !!g.offered;
      box.addEventListener("change", async () => {
        try {
          this.showOffer(await api.setMcpOffer(g.name, box.checked));
        } catch (e) {
          this.status.textContent = `Couldn't change it: ${e}`;
        }
      });
      label.append(box, document.createTextNode(` ${g.name}`));
      this.groups.append(label);
    }
  }

  async run(change) {
    try {
      this.show(await change());
      this.status.textContent = "";
    } catch (e) {
      this.status.textContent = `Couldn't change it: ${e}`;
      await this.refresh();
    }
  }

  async add() {
    const name = this.name.value.trim();
    const entry = entryFromInput(this.command.value);
    if (!name || !entry) {
      this.status.textContent = "Give the server a name and the program or address";
      return;
    }
    this.addBtn.disabled = true;
    try {
      this.show(await api.setMcpServer(name, JSON.stringify(entry)));
      this.status.textContent = `Added ${name}`;
      this.name.value = "";
      this.command.value = "";
    } catch (e) {
      this.status.textContent = `Couldn't add it: ${e}`;
    } finally {
      this.addBtn.disabled = false;
    }
  }
}
