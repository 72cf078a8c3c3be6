// In-page stand-in for the back end, used when the page is opened without the application:
// a little state, an answer per command, a streamed fake reply with a logged run, an
// occasional approval request and pet ticks, so every view can be exercised.

const pageStart = Date.now();

const status = { paused: false, busy: false, model: "mock-model" };
const telegram = { enabled: false, hasToken: false, connected: false };
let autostart = false;
// The preview's tool servers: kept in memory, never started.
const mcpServers = new Map();
const mcpOffer = new Map(
  ["screen", "ui", "input", "web", "files", "documents", "schedule", "shell", "launch", "system", "memory", "plan"].map((g) => [
    g,
    !["shell", "launch", "input", "plan"].includes(g),
  ]),
);
const mcpReport = () => ({
  file: "mcp.json",
  problem: null,
  servers: [...mcpServers.entries()].map(([name, entry]) => ({
    name,
    transport: entry.url ? "http" : "stdio",
    ...entry,
    state: entry.disabled ? "off" : "starting",
    lastError: "",
    tools: [],
  })),
});

let history = [
  { role: "user", content: "Can you tidy up my desktop screenshots?" },
  {
    role: "assistant",
    content:
      "Sure! I moved them into **one folder**:\n\n- 12 screenshots from this week\n- 3 older ones\n\nThey now live in `Pictures/Screenshots`.",
  },
];

function sampleRun() {
  const t0 = pageStart - 42 * 60 * 1000;
  const steps = [
    { seq: 0, kind: "goal", text: "Summarise my unread newsletters", ts: t0 },
    { seq: 1, kind: "plan", text: "Open the mail folder, read each newsletter, write a short summary", ts: t0 + 400 },
    { seq: 2, kind: "tool_call", text: "read_file(newsletters.txt)", tool: "read_file", ts: t0 + 900 },
    { seq: 3, kind: "tool_result", text: "Read 3 newsletters", tool: "read_file", ok: true, durationMs: 412, ts: t0 + 1312 },
    { seq: 4, kind: "reflection", text: "Short bullet summaries suit this user", ts: t0 + 2100 },
    { seq: 5, kind: "memory", text: "Recalled: user prefers bullet points", ts: t0 + 2300 },
    { seq: 6, kind: "final", text: "Here are your three newsletters in brief.", ts: t0 + 3200 },
  ];
  return {
    id: "run-2001",
    goal: "Summarise my unread newsletters",
    startedAt: t0,
    endedAt: t0 + 3400,
    model: "mock-model",
    outcome: "success",
    finalAnswer: "Here are your three newsletters in brief.",
    steps,
  };
}

let runs = [sampleRun()];

const memories = [
  {
    id: "mem-1",
    kind: "preference",
    title: "Short answers",
    content: "Prefers friendly, concise replies with bullet points.",
    tags: ["style", "replies"],
    createdAt: pageStart - 3 * 86400000,
    uses: 4,
    lastUsed: pageStart - 3600000,
    importance: 6,
  },
  {
    id: "mem-2",
    kind: "fact",
    title: "Screenshots folder",
    content: "Screenshots are kept in Pictures/Screenshots.",
    tags: ["files"],
    createdAt: pageStart - 5 * 86400000,
    uses: 0,
    lastUsed: pageStart - 5 * 86400000,
    importance: 5,
  },
];

// Local event bus: handlers receive { payload } like the shell's event channel.
const handlers = new Map();

export const bus = {
  listen(name, handler) {
    if (!handlers.has(name)) handlers.set(name, new Set());
    handlers.get(name).add(handler);
    return () => handlers.get(name)?.delete(handler);
  },
  emit(name, payload) {
    for (const h of [...(handlers.get(name) ?? [])]) h({ payload });
  },
};

const clone = (v) => JSON.parse(JSON.stringify(v));
const emitState = () => bus.emit("ruvo://state", { ...status });

const RISKY_WORDS = /\b(delete|remove|risky|approve|clean)\b/i;

function fakeRun(text) {
  status.busy = true;
  emitState();
  const start = Date.now();
  const replyId = `m${start}`;
  const reply = `You said "${text}". I'm RUVO! I can watch your cursor and help you with tasks. `;
  bus.emit("ruvo://action", { text: "thinking..." });

  if (RISKY_WORDS.test(text)) {
    setTimeout(() => {
      bus.emit("ruvo://approval", {
        id: `appr-${Date.now()}`,
        tool: "run_powershell",
        action: "Remove-Item -Recurse -Force \"$env:USERPROFILE\\Downloads\\old-folder\"",
        reason: "deletes files or folders",
      });
    }, 600);
  }

  const run = {
    id: `run-${start}`,
    goal: text,
    startedAt: start,
    endedAt: null,
    model: status.model,
    outcome: null,
    finalAnswer: null,
    steps: [],
  };
  runs.push(run);
  let seq = 0;
  const log = (kind, stepText, extra = {}) => {
    seq += 1;
    const step = { seq, kind, text: stepText, ts: Date.now(), ...extra };
    run.steps.push(step);
    bus.emit("ruvo://log", { runId: run.id, ...step });
  };

  const steps = [
    ["goal", text],
    ["plan", "Understand the request, then respond helpfully"],
    ["tool_call", "search_notes(query)", { tool: "notes" }],
    ["tool_result", "Found 2 related notes", { tool: "notes", ok: true, durationMs: 640 }],
    ["reflection", "I have enough context to answer directly"],
    ["memory", "Recalled: user likes friendly, concise replies"],
  ];
  steps.forEach((s, k) => setTimeout(() => log(...s), 200 + k * 380));

  const words = reply.trim().split(/\s+/);
  words.forEach((w, k) => {
    setTimeout(() => {
      bus.emit("ruvo://chat", { id: replyId, role: "assistant", delta: k === 0 ? w : ` ${w}` });
      if (k === words.length - 1) {
        bus.emit("ruvo://chat", { id: replyId, role: "assistant", done: true });
        bus.emit("ruvo://action", { text: "" });
        history.push({ role: "assistant", content: reply.trim() });
        log("final", reply.trim());
        run.endedAt = Date.now();
        run.outcome = "success";
        run.finalAnswer = reply;
        status.busy = false;
        emitState();
      }
    }, 400 + k * 70);
  });
}

// The preview's stand-in for the model service shown in the settings view.
const previewService = {
  baseUrl: "http://127.0.0.1:11434/v1",
  local: true,
  server: "Ollama",
  models: ["llama3.1:8b", "phi3:mini"],
  visionModels: ["llava:7b"],
  hasKey: false,
};

export async function answer(name, args = {}) {
  switch (name) {
    case "ruvo_get_status":
      return { ...status };
    case "ruvo_set_paused":
      status.paused = !!args.paused;
      emitState();
      return null;
    case "ruvo_send_message":
      history.push({ role: "user", content: String(args.text ?? "") });
      fakeRun(String(args.text ?? ""));
      return null;
    case "ruvo_get_history":
      return clone(history);
    case "ruvo_new_chat":
      history = [];
      return null;
    case "ruvo_cancel":
      status.busy = false;
      emitState();
      return null;
    case "ruvo_get_telegram":
      return { ...telegram };
    case "ruvo_set_telegram": {
      if (String(args.token ?? "").trim() !== "") {
        telegram.hasToken = true;
        telegram.connected = true;
      }
      if (telegram.hasToken) telegram.enabled = !!args.enabled;
      return { ...telegram };
    }
    case "ruvo_toggle_hidden":
      return false;
    case "ruvo_get_mcp_servers":
      return mcpReport();
    case "ruvo_set_mcp_server": {
      const entry = JSON.parse(String(args.entry ?? "null"));
      if (!entry || (!entry.command && !entry.url)) throw new Error('the entry names neither a "command" nor a "url"');
      mcpServers.set(String(args.name), entry);
      return mcpReport();
    }
    case "ruvo_remove_mcp_server":
      mcpServers.delete(String(args.name));
      return mcpReport();
    case "ruvo_set_mcp_server_enabled": {
      const entry = mcpServers.get(String(args.name));
      if (entry) entry.disabled = !args.enabled;
      return mcpReport();
    }
    case "ruvo_get_mcp_offer":
      return { url: null, tokenFile: "mcp-token", groups: [...mcpOffer.entries()].map(([name, offered]) => ({ name, offered, tools: [] })) };
    case "ruvo_set_mcp_offer":
      mcpOffer.set(String(args.group), !!args.offered);
      return { url: null, tokenFile: "mcp-token", groups: [...mcpOffer.entries()].map(([name, offered]) => ({ name, offered, tools: [] })) };
    case "ruvo_get_autostart":
      return { enabled: autostart };
    case "ruvo_get_session":
      // The preview runs in a browser: there is no desktop session behind it.
      return { facts: [{ name: "display", value: "none" }] };
    case "ruvo_set_autostart":
      autostart = !!args.enabled;
      return { enabled: autostart };
    case "ruvo_list_runs":
      return [...runs]
        .sort((a, b) => b.startedAt - a.startedAt)
        .map((r) => ({
          id: r.id,
          goal: r.goal,
          startedAt: r.startedAt,
          endedAt: r.endedAt,
          model: r.model,
          outcome: r.outcome,
          steps: r.steps.length,
        }));
    case "ruvo_get_run": {
      const run = runs.find((r) => r.id === args.id);
      if (!run) throw `run not found: ${args.id}`;
      return clone(run);
    }
    case "ruvo_delete_run":
      runs = runs.filter((r) => r.id !== args.id);
      return null;
    case "ruvo_clear_runs":
      runs = [];
      return null;
    case "ruvo_list_memories":
      return clone(memories);
    case "ruvo_find_local_models":
      return { probed: false, found: false, service: clone(previewService) };
    case "ruvo_list_approvals":
      return [];
    case "ruvo_test_models":
      return previewService.models.map((model, i) => ({
        model,
        role: "text",
        reachable: true,
        answers: true,
        callsTool: i === 0,
        toolCall: i === 0 ? "native" : null,
        seconds: 1.2 + i,
        error: null,
      }));
    default:
      // ruvo_set_corner, ruvo_set_chat_open, ruvo_approve and unknown names
      return null;
  }
}

const TICK_STATES = ["idle", "idle", "walk", "think", "work", "happy", "sleep"];
let started = false;

export function start() {
  if (started) return;
  started = true;
  let stateIndex = 0;
  let cursorX = 0;
  let cursorY = 0;
  let lastX = null;
  let facing = "right";
  window.addEventListener("pointermove", (e) => {
    cursorX = e.screenX;
    cursorY = e.screenY;
    if (lastX !== null) facing = e.screenX < lastX ? "left" : "right";
    lastX = e.screenX;
  });
  setInterval(() => {
    stateIndex = (stateIndex + 1) % TICK_STATES.length;
  }, 5000);
  setInterval(() => {
    bus.emit("ruvo://tick", {
      petX: 80,
      petY: 80,
      cursorX,
      cursorY,
      state: TICK_STATES[stateIndex],
      facing,
    });
  }, 1000 / 30);
  emitState();
}
