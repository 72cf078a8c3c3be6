// Command and event client. Inside the application the back end's loopback bridge answers;
// opened as plain files (no bridge object on the window) the in-page preview answers instead.
import * as preview from "./preview.js";

const RETRY_MS = 1000;

function bridgeObject() {
  return typeof window !== "undefined" ? window.__RUVO_BRIDGE__ : undefined;
}

export function hasShell() {
  return !!bridgeObject();
}

// The shell transport is created on first use and kept, however many calls arrive at start.
let shellPromise = null;

function loadShell() {
  if (!shellPromise) shellPromise = Promise.resolve().then(() => createShell(bridgeObject()));
  return shellPromise;
}

function createShell(bridge) {
  const auth = () => ({ Authorization: `Bearer ${bridge.token}` });
  const listeners = new Map();
  const reconnectHandlers = new Set();
  let streaming = false;
  let opened = 0; // streams opened so far

  async function invoke(name, args) {
    let res;
    try {
      res = await fetch(`/api/invoke/${encodeURIComponent(name)}`, {
        method: "POST",
        headers: { ...auth(), "Content-Type": "application/json" },
        body: JSON.stringify(args ?? {}),
      });
    } catch (e) {
      throw String(e?.message ?? e);
    }
    const text = await res.text();
    if (!res.ok) throw text || `${res.status} ${res.statusText}`;
    return text.trim() === "" ? null : JSON.parse(text);
  }

  function dispatch(name, data) {
    const set = listeners.get(name);
    if (!set || set.size === 0) return;
    let payload;
    try {
      payload = JSON.parse(data);
    } catch {
      return;
    }
    for (const h of [...set]) {
      try {
        h(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }

  // Reads one server-sent-event stream until it ends or fails.
  async function readStream() {
    const res = await fetch("/api/events", { headers: { ...auth(), Accept: "text/event-stream" }, cache: "no-store" });
    if (!res.ok || !res.body) throw new Error(`events: ${res.status}`);
    // Events sent while no stream was open are gone: after a reconnect the page asks again.
    opened += 1;
    if (opened > 1) {
      for (const h of [...reconnectHandlers]) {
        try {
          h();
        } catch (e) {
          console.error(e);
        }
      }
    }
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    let buf = "";
    let event = "message";
    let data = [];
    for (;;) {
      const { value, done } = await reader.read();
      if (done) return;
      buf += decoder.decode(value, { stream: true });
      let nl;
      while ((nl = buf.indexOf("\n")) >= 0) {
        let line = buf.slice(0, nl);
        buf = buf.slice(nl + 1);
        if (line.endsWith("\r")) line = line.slice(0, -1);
        if (line === "") {
          if (data.length) dispatch(event, data.join("\n"));
          event = "message";
          data = [];
        } else if (line.startsWith(":")) {
          // comment / keep-alive
        } else {
          const colon = line.indexOf(":");
          const field = colon < 0 ? line : line.slice(0, colon);
          let value = colon < 0 ? "" : line.slice(colon + 1);
          if (value.startsWith(" ")) value = value.slice(1);
          if (field === "event") event = value;
          else if (field === "data") data.push(value);
        }
      }
    }
  }

  async function streamForever() {
    for (;;) {
      try {
        await readStream();
      } catch {
        // dropped or refused: try again shortly
      }
      await new Promise((r) => setTimeout(r, RETRY_MS));
    }
  }

  function listen(name, handler) {
    if (!listeners.has(name)) listeners.set(name, new Set());
    listeners.get(name).add(handler);
    if (!streaming) {
      streaming = true;
      streamForever();
    }
    return () => listeners.get(name)?.delete(handler);
  }

  function onReconnect(handler) {
    reconnectHandlers.add(handler);
    return () => reconnectHandlers.delete(handler);
  }

  return { invoke, listen, onReconnect };
}

export async function invoke(name, args = {}) {
  if (hasShell()) {
    const shell = await loadShell();
    return shell.invoke(name, args);
  }
  return preview.answer(name, args);
}

// Calls handler(payload) for each event of that name; returns a function that unsubscribes.
export function listen(event, handler) {
  if (hasShell()) {
    let off = null;
    let cancelled = false;
    loadShell().then((shell) => {
      if (!cancelled) off = shell.listen(event, handler);
    });
    return () => {
      cancelled = true;
      off?.();
    };
  }
  return preview.bus.listen(event, (e) => handler(e.payload));
}

// Calls handler() each time the event stream is open again after it dropped.
export function onReconnect(handler) {
  if (!hasShell()) return () => {};
  let off = null;
  let cancelled = false;
  loadShell().then((shell) => {
    if (!cancelled) off = shell.onReconnect(handler);
  });
  return () => {
    cancelled = true;
    off?.();
  };
}

export function startPreview() {
  if (!hasShell()) preview.start();
}

// One wrapper per command.
export const sendMessage = (text) => invoke("ruvo_send_message", { text });
export const cancel = () => invoke("ruvo_cancel", {});
export const getStatus = () => invoke("ruvo_get_status", {});
export const setPaused = (paused) => invoke("ruvo_set_paused", { paused });
export const setChatOpen = (open) => invoke("ruvo_set_chat_open", { open });
export const getHistory = () => invoke("ruvo_get_history", {});
export const newChat = () => invoke("ruvo_new_chat", {});
export const approve = (id, approved, session = false) =>
  invoke("ruvo_approve", session ? { id, approved, session: true } : { id, approved });
export const getTelegram = () => invoke("ruvo_get_telegram", {});
export const setTelegram = (token, enabled) => invoke("ruvo_set_telegram", { token, enabled });
export const toggleHidden = () => invoke("ruvo_toggle_hidden", {});
export const getMcpServers = () => invoke("ruvo_get_mcp_servers", {});
export const setMcpServer = (name, entry) => invoke("ruvo_set_mcp_server", { name, entry });
export const removeMcpServer = (name) => invoke("ruvo_remove_mcp_server", { name });
export const setMcpServerEnabled = (name, enabled) => invoke("ruvo_set_mcp_server_enabled", { name, enabled });
export const getMcpOffer = () => invoke("ruvo_get_mcp_offer", {});
export const setMcpOffer = (group, offered) => invoke("ruvo_set_mcp_offer", { group, offered });
export const getAutostart = () => invoke("ruvo_get_autostart", {});
export const setAutostart = (enabled) => invoke("ruvo_set_autostart", { enabled });
export const getSession = () => invoke("ruvo_get_session", {});
export const listRuns = () => invoke("ruvo_list_runs", {});
export const getRun = (id) => invoke("ruvo_get_run", { id });
export const deleteRun = (id) => invoke("ruvo_delete_run", { id });
export const undoRun = (id) => invoke("ruvo_undo_run", { id });
export const clearRuns = () => invoke("ruvo_clear_runs", {});
export const listMemories = () => invoke("ruvo_list_memories", {});
export const findLocalModels = () => invoke("ruvo_find_local_models", {});
export const testModels = () => invoke("ruvo_test_models", {});
export const listApprovals = () => invoke("ruvo_list_approvals", {});

// One subscription helper per event.
export const onTick = (h) => listen("ruvo://tick", h);
export const onChat = (h) => listen("ruvo://chat", h);
export const onAction = (h) => listen("ruvo://action", h);
export const onState = (h) => listen("ruvo://state", h);
export const onLog = (h) => listen("ruvo://log", h);
export const onApproval = (h) => listen("ruvo://approval", h);
